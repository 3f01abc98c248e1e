/*
 * Converts the texts stored in a sheet into cell values, and column numbers back into letters,
 * keeping no state between calls. parse_number keeps an integer as a view of its digits and reads
 * a double with std::from_chars. serial_to_datetime and serial_to_duration turn spreadsheet day
 * counts into TimeOfDay, DateTime or Duration values through days_from_civil and civil_from_days.
 * parse_iso8601 reads date and time texts and hands any other text to parse_iso_duration. A value
 * that cannot be represented becomes the text "#VALUE!" or a false result.
 */
#include "xlsx/conversions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "xlsx/formula.h"

namespace xlsx::detail {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// from_chars reports out_of_range when the correctly rounded result is zero
// or infinite; which of the two follows from the decimal exponent's sign.
double out_of_range_real(std::string_view text) {
    int64_t exponent = 0;
    bool exponent_negative = false;
    int64_t integer_digits = 0;  // significant digits before the point
    int64_t leading_zeros = 0;   // zeros after the point before the first significant digit
    bool seen_point = false, significant = false;
    size_t i = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        const char c = text[i];
        if (c == '.') {
            seen_point = true;
        } else if (c != '0' || significant) {
            significant = true;
            if (!seen_point) ++integer_digits;
        } else if (seen_point) {
            ++leading_zeros;
        }
    }
    if (i < text.size()) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
        for (; i < text.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    }
    if (exponent_negative) exponent = -exponent;
    // Magnitude is the decimal exponent of the first significant digit: "1e400" gives 400 + 1 =
    // 401, so infinity; "0.001e-400" gives -400 - 2 = -402, so zero.
    const int64_t magnitude = exponent + (integer_digits > 0 ? integer_digits : -leading_zeros);
    return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day ends a year; for 1970-01-01, y is 1969, era 4,
    // yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // This is the inverse of days_from_civil: it shifts day 0 to 0000-03-01, splits off 400-year
    // eras of 146097 days, then recovers the year, the March-based day and the month.
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // kDays is indexed by m - 1, so m must lie in 1..12; parse_iso8601 checks the month before
    // calling.
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

CellValue value_error() { return Text{kValueError}; }

constexpr int64_t kMaxDurationDays = 999'999'999;
constexpr int64_t kMicrosPerDay = 86'400'000'000;

// A duration of `micros` microseconds plus `days` days, normalized; false when beyond the range.
bool make_duration(int64_t days, int64_t micros, CellValue& out) {
    // The carry is floored, so micros ends in [0, one day) and a negative duration keeps its sign
    // in days: micros −1 gives days −1 and micros 86,399,999,999.
    const int64_t carry = floor_div(micros, kMicrosPerDay);
    days += carry;
    micros -= carry * kMicrosPerDay;
    if (days < -kMaxDurationDays || days > kMaxDurationDays) return false;
    out = Duration{days, static_cast<int32_t>(micros / 1'000'000), static_cast<int32_t>(micros % 1'000'000)};
    return true;
}

// Reads exactly `count` digits at text[i].
bool fixed_digits(std::string_view text, size_t i, size_t count, unsigned& value) {
    if (i + count > text.size()) return false;
    value = 0;
    for (size_t k = 0; k < count; ++k) {
        if (!is_digit(text[i + k])) return false;
        value = value * 10 + static_cast<unsigned>(text[i + k] - '0');
    }
    return true;
}

// Reads one or more digits at text[i] (at most 15 significant), advancing i.
bool some_digits(std::string_view text, size_t& i, int64_t& value) {
    const size_t start = i;
    value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (value > 100'000'000'000'000) return false;
        value = value * 10 + (text[i] - '0');
    }
    return i > start;
}

// ".f", ".ff" or ".fff" at text[i] as microseconds, advancing i; 0 when absent.
unsigned fraction_micros(std::string_view text, size_t& i) {
    // A point with no digit after it is left unread. Only three digits count: ".25" gives 250000,
    // and ".1239" gives 123000 with the "9" left at text[i].
    if (i + 1 >= text.size() || text[i] != '.' || !is_digit(text[i + 1])) return 0;
    ++i;
    unsigned micros = 0, scale = 100'000;
    for (int k = 0; k < 3 && i < text.size() && is_digit(text[i]); ++k, ++i, scale /= 10)
        micros += static_cast<unsigned>(text[i] - '0') * scale;
    return micros;
}

bool parse_iso_duration(std::string_view text, CellValue& out) {
    if (text.size() < 3 || text.substr(0, 2) != "PT") return false;
    size_t i = 2;
    int64_t seconds = 0;
    unsigned micros = 0;
    bool any = false, in_range = true;
    // Each unit is optional but must come in the order H, M, S. A unit is taken only when its
    // digits, and for seconds a fraction, end at its letter; otherwise i stays where it was.
    auto unit = [&](char letter, int64_t seconds_per_unit, bool fraction) {
        size_t j = i;
        int64_t value;
        if (!some_digits(text, j, value)) return;
        const unsigned frac = fraction ? fraction_micros(text, j) : 0;
        if (j >= text.size() || text[j] != letter) return;
        // The bound is checked before the multiply so seconds cannot overflow; for hours it is
        // 1,000,000,000 × 86400 / 3600 = 24,000,000,000.
        if (value > (kMaxDurationDays + 1) * 86400 / seconds_per_unit) in_range = false;
        else seconds += value * seconds_per_unit;
        micros += frac;
        i = j + 1;
        any = true;
    };
    unit('H', 3600, false);
    unit('M', 60, false);
    unit('S', 1, true);
    if (!any || !in_range || i != text.size()) return false;
    // "PT1H30M" gives 5400 seconds, so days 0 and 5,400,000,000 microseconds; make_duration still
    // refuses a total beyond kMaxDurationDays.
    return make_duration(seconds / 86400, seconds % 86400 * 1'000'000 + micros, out);
}

}  // namespace

Number parse_number(std::string_view text) {
    Number number;
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // After the sign the text must start with a digit or a point, so "inf", "nan" and "e5" stay
    // Invalid.
    if (text.empty() || !(is_digit(text.front()) || text.front() == '.')) return number;
    size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    if (digits == text.size()) {
        // Leading zeros are dropped but the last digit is kept: "007" gives "7" and "000" gives
        // "0", which is never negative.
        size_t first = 0;
        while (first + 1 < text.size() && text[first] == '0') ++first;
        number.kind = Number::Kind::Integer;
        number.digits = text.substr(first);
        number.negative = negative && number.digits != "0";
        return number;
    }
    // Past the digits only ".", "e" or "E" can make a number: a double.
    const char next = text[digits];
    // "12abc" ends here as Invalid, while ".5" (no digits before the point) and "1e5" go on to
    // from_chars, which must consume the whole text.
    if (next != '.' && next != 'e' && next != 'E') return number;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return number;
    // On result_out_of_range from_chars leaves value unchanged, so zero or infinity is worked out
    // from the text instead.
    if (error == std::errc::result_out_of_range) value = out_of_range_real(text);
    else if (error != std::errc()) return number;
    number.kind = Number::Kind::Real;
    // The sign is applied afterwards, so "-1e400" gives minus infinity and "-0.0" gives minus
    // zero.
    number.real = negative ? -value : value;
    return number;
}

double integer_to_double(const Number& number) {
    double value = 0;
    const auto [end, error] = std::from_chars(number.digits.data(), number.digits.data() + number.digits.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) value = std::numeric_limits<double>::infinity();
    return number.negative ? -value : value;
}

void serial_to_datetime(double v, bool date1904, CellValue& out) {
    const double floor_v = std::floor(v);
    // Beyond ten million days either way the value is refused before any int64_t cast.
    if (!std::isfinite(v) || std::fabs(floor_v) > 10'000'000) {
        out = value_error();
        return;
    }
    int64_t day = static_cast<int64_t>(floor_v);
    // The fraction of a day is rounded to whole milliseconds; nearbyint follows the current
    // rounding mode, ties to even by default.
    int64_t ms = static_cast<int64_t>(std::nearbyint((v - floor_v) * 86400.0 * 1000.0));
    // A fraction that rounds up to a full day, such as 0.99999999999, falls through and becomes a
    // date-time at midnight.
    if (v >= 0 && v < 1 && ms < 86'400'000) {
        out = TimeOfDay{static_cast<uint8_t>(ms / 3'600'000), static_cast<uint8_t>(ms / 60'000 % 60),
                        static_cast<uint8_t>(ms / 1000 % 60), static_cast<uint32_t>(ms % 1000 * 1000)};
        return;
    }
    // In the 1900 system serial 1 is epoch + 2, 1900-01-01. Serials below 60 gain a day, so 59 and
    // 60 both give 1900-02-28 and 61 gives 1900-03-01.
    if (!date1904 && v > 0 && v < 60) ++day;
    const int64_t epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    const int64_t days = epoch + day + ms / 86'400'000;
    ms %= 86'400'000;
    int64_t year;
    unsigned month, mday;
    civil_from_days(days, year, month, mday);
    if (year < 1 || year > 9999) {
        out = value_error();
        return;
    }
    out = DateTime{static_cast<int32_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(mday),
                   static_cast<uint8_t>(ms / 3'600'000), static_cast<uint8_t>(ms / 60'000 % 60),
                   static_cast<uint8_t>(ms / 1000 % 60), static_cast<uint32_t>(ms % 1000 * 1000)};
}

void serial_to_duration(double v, CellValue& out) {
    double whole_days;
    const double fraction = std::modf(v, &whole_days);
    if (!std::isfinite(v) || std::fabs(whole_days) > kMaxDurationDays + 1) {
        out = value_error();
        return;
    }
    const int64_t days = static_cast<int64_t>(whole_days);
    int64_t micros = static_cast<int64_t>(std::nearbyint(fraction * 86'400'000'000.0));
    // A fraction of a second is kept to whole milliseconds (ties to even).
    const int64_t sub_second = micros - floor_div(micros, 1'000'000) * 1'000'000;
    if (sub_second != 0) {
        int64_t millis = sub_second / 1000;
        const int64_t rest = sub_second % 1000;
        if (rest > 500 || (rest == 500 && millis % 2 == 1)) ++millis;
        micros += millis * 1000 - sub_second;
    }
    // make_duration moves negative micros into the day before: −0.25 days gives days −1 plus 18
    // hours.
    if (!make_duration(days, micros, out)) out = value_error();
}

bool parse_iso8601(std::string_view text, CellValue& out) {
    size_t i = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
    // A date needs exactly YYYY-MM-DD at the start of the text; && stops at the first part that
    // does not match.
    const bool has_date = fixed_digits(text, 0, 4, year) && text.size() > 4 && text[4] == '-' &&
                          fixed_digits(text, 5, 2, month) && text.size() > 7 && text[7] == '-' &&
                          fixed_digits(text, 8, 2, day);
    if (has_date) i = 10;
    // A "T" is skipped with or without a date, so "T10:30" is read as a time of day.
    if (i < text.size() && text[i] == 'T') ++i;
    const bool has_time = fixed_digits(text, i, 2, hour) && i + 2 < text.size() && text[i + 2] == ':' &&
                          fixed_digits(text, i + 3, 2, minute);
    if (has_time) {
        i += 5;
        if (i < text.size() && text[i] == ':' && fixed_digits(text, i + 1, 2, second)) {
            i += 3;
            micros = fraction_micros(text, i);
        }
    }
    // With neither a date nor a time, "PT1H" and every other text go to parse_iso_duration.
    if (!has_date && !has_time) return parse_iso_duration(text, out);
    if (has_date && (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)))
        return false;
    if (has_time && (hour > 23 || minute > 59 || second > 59)) return false;
    if (has_date && has_time) {
        out = DateTime{static_cast<int32_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                       static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
                       micros};
    } else if (has_date) {
        out = Date{static_cast<int32_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
    } else {
        out = TimeOfDay{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
                        micros};
    }
    return true;
}

void append_column_letters(uint32_t column, std::string& out) {
    char letters[8];
    int n = 0;
    // This is bijective base 26 with no zero digit: column 28 gives 27 % 26 → "B", then c = 27 /
    // 26 = 1 gives "A", read back as "AB". Column 0 appends nothing.
    for (uint32_t c = column; c > 0 && n < 8; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n > 0) out += letters[--n];
}

void append_cell_reference(uint32_t column, uint32_t row, std::string& out) {
    append_column_letters(column, out);
    out += std::to_string(row);
}

}  // namespace xlsx::detail
