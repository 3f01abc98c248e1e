/*
 * Turns one cell value into its text form by appending to a caller's string. Dates are written as
 * year-month-day and clock times as hh:mm:ss with microseconds only when nonzero. Durations are
 * normalized into whole days plus a time within one day. Doubles are written as their shortest
 * round-trip digits, in plain or exponent notation. append_formatted_cell picks a branch by the
 * variant's alternative, _format_cell wraps it for a fresh string, and the helpers share no state.
 */
#include "tabulon/core/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <variant>

namespace tabulon::core {

namespace {

// Appends `value` in decimal, zero-padded to at least `width` digits.
void append_padded(std::string& out, int64_t value, int width) {
    // The sign goes before the padding, so -5 at width 4 gives "-0005"; negating in unsigned
    // arithmetic keeps the magnitude of INT64_MIN exact.
    if (value < 0) out += '-';
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const int length = static_cast<int>(end - digits);
    if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, end);
}

void append_date(std::string& out, int32_t year, unsigned month, unsigned day) {
    // A year beyond four digits is written in full, as "12345", and a negative one with its sign,
    // as "-0005".
    append_padded(out, year, 4);
    out += '-';
    append_padded(out, month, 2);
    out += '-';
    append_padded(out, day, 2);
}

// hh:mm:ss (the hour zero-padded to `hour_width` digits), then ".ffffff"
// when there are microseconds.
void append_clock(std::string& out, int64_t hour, int hour_width, unsigned minute,
                  unsigned second, uint32_t microsecond) {
    append_padded(out, hour, hour_width);
    out += ':';
    append_padded(out, minute, 2);
    out += ':';
    append_padded(out, second, 2);
    if (microsecond != 0) {
        out += '.';
        append_padded(out, microsecond, 6);
    }
}

int64_t floor_div(int64_t a, int64_t b) {
    // Rounds the quotient toward minus infinity, unlike C++ division: floor_div(-1, 1'000'000) is
    // -1, where -1 / 1'000'000 is 0.
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// "[d day(s), ]h:mm:ss[.ffffff]" with d whole days of any sign and the rest
// within one day.
void append_duration(std::string& out, const xlsx::Duration& d) {
    // Carries go from microseconds to seconds to days, so the lower units end non-negative: 0
    // days, 0 s, -1 µs becomes days -1, seconds 86399 and microseconds 999999, written "-1 day,
    // 23:59:59.999999".
    const int64_t micro_carry = floor_div(d.microseconds, 1'000'000);
    const int64_t microseconds = d.microseconds - micro_carry * 1'000'000;
    const int64_t seconds_total = d.seconds + micro_carry;
    const int64_t day_carry = floor_div(seconds_total, 86'400);
    const int64_t seconds = seconds_total - day_carry * 86'400;
    const int64_t days = d.days + day_carry;
    if (days != 0) {
        append_padded(out, days, 1);
        out += (days == 1 || days == -1) ? " day, " : " days, ";
    }
    // The seconds are below 86400 here, so the hour is below 24, and it is padded to one digit
    // only.
    append_clock(out, seconds / 3600, 1, static_cast<unsigned>(seconds / 60 % 60),
                 static_cast<unsigned>(seconds % 60), static_cast<uint32_t>(microseconds));
}

// The shortest digits that read back as `v`, laid out in plain notation when
// the decimal exponent allows, else in exponent notation.
void append_double(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    // Scientific form of the shortest round-trip digits: [-]d[.ddd]e(+|-)xx.
    char sci[32];
    // Without a precision, to_chars gives the shortest round-trip digits: 1234.5 becomes
    // "1.2345e+03". The loop below keeps "12345" (n = 5) and the exponent 3.
    const char* const sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[24];
    int n = 0;
    for (; p < sci_end && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    ++p;  // 'e'
    const bool negative_exponent = *p == '-';
    ++p;  // sign
    int exponent10 = 0;
    std::from_chars(p, sci_end, exponent10);
    if (negative_exponent) exponent10 = -exponent10;
    // The value is 0.d1...dn times ten to the power e.
    const int e = exponent10 + 1;
    // Plain notation covers e from -3 to 16. 1234.5 (e = 4) splits as "1234.5", and 0.0001 (e =
    // -3) becomes "0.0001". 100 (digits "1", e = 3) is padded with zeros and ".0", giving "100.0",
    // and zero, read as "0e+00", gives "0.0".
    if (e > -4 && e <= 16) {
        if (e <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-e), '0');
            out.append(digits, static_cast<std::size_t>(n));
        } else if (e >= n) {
            out.append(digits, static_cast<std::size_t>(n));
            out.append(static_cast<std::size_t>(e - n), '0');
            out += ".0";
        } else {
            out.append(digits, static_cast<std::size_t>(e));
            out += '.';
            out.append(digits + e, static_cast<std::size_t>(n - e));
        }
        return;
    }
    // Outside that range 1e20 becomes "1e+20" and 1e-5 becomes "1e-05", the exponent padded to at
    // least two digits.
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    out += exponent10 < 0 ? '-' : '+';
    append_padded(out, std::abs(exponent10), 2);
}

}  // namespace

void append_formatted_cell(std::string& out, const xlsx::CellValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // An empty cell appends nothing.
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, xlsx::DateTime>) {
                append_date(out, v.year, v.month, v.day);
                out += ' ';
                append_clock(out, v.hour, 2, v.minute, v.second, 0);  // fraction dropped
            } else if constexpr (std::is_same_v<T, xlsx::Date>) {
                append_date(out, v.year, v.month, v.day);
            } else if constexpr (std::is_same_v<T, xlsx::Text>) {
                out += v.text;
            } else if constexpr (std::is_same_v<T, xlsx::Integer>) {
                out += v.digits;
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, double>) {
                append_double(out, v);
            } else if constexpr (std::is_same_v<T, xlsx::TimeOfDay>) {
                append_clock(out, v.hour, 2, v.minute, v.second, v.microsecond);
            } else if constexpr (std::is_same_v<T, xlsx::Duration>) {
                append_duration(out, v);
            } else if constexpr (std::is_same_v<T, xlsx::FormulaObject>) {
                // Not written by the CSV writer (it takes only formula texts);
                // shown as the formula it stands for.
                out += '=';
                out += v.text;
            } else {
                // A variant alternative without a branch here stops the build.
                static_assert(!sizeof(T), "every kind of cell value has a text form");
            }
        },
        value);
}

// The same text as append_formatted_cell, returned in a new string.
std::string _format_cell(const xlsx::CellValue& value) {
    std::string out;
    append_formatted_cell(out, value);
    return out;
}

}  // namespace tabulon::core
