#pragma once

// Pure conversions from the texts stored in a sheet to cell values: numbers,
// serial dates and durations, ISO 8601 texts, cell references.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "xlsx/formula.h"
#include "xlsx/value.h"

namespace xlsx::detail {

// The text that stands for a date or duration that cannot be represented.
inline constexpr std::string_view kValueError = "#VALUE!";

// A stored number: surrounding ASCII white space and one leading sign
// accepted; a text holding ".", "e" or "E" is a double, any other an integer
// of any size.
struct Number {
    enum class Kind : uint8_t { Invalid, Integer, Real };
    Kind kind = Kind::Invalid;
    bool negative = false;   // Integer: below zero
    std::string_view digits;  // Integer: no sign, no leading zeros, "0" for zero (a view into the text)
    double real = 0;          // Real: correctly rounded, +-infinity beyond the range
};
Number parse_number(std::string_view text);

// An integer's value as the nearest double (infinity when beyond the range).
double integer_to_double(const Number& number);

// Into `out`: a serial day number as a date-time, or a time of day for 0 <= v < 1 (the
// 1900 system counts from 1899-12-30 and repeats 1900-02-28 for 59 and 60;
// the 1904 system counts from 1904-01-01). Text "#VALUE!" when unrepresentable.
void serial_to_datetime(double v, bool date1904, CellValue& out);
// Into `out`: v days as a duration, microseconds rounded as a spreadsheet shows them.
// Text "#VALUE!" when unrepresentable.
void serial_to_duration(double v, CellValue& out);

// The ISO 8601 text of a "d" cell: a date, date-time, time of day or
// PT..H..M..S duration. False for any other text or a value out of range.
bool parse_iso8601(std::string_view text, CellValue& out);

// A row number from 1 to 1048576 in plain digits.
inline bool parse_row_number(std::string_view text, uint32_t& row) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value < 1 || value > static_cast<uint64_t>(kMaxRow)) return false;
    row = static_cast<uint32_t>(value);
    return true;
}

// "B3", "$b$3" -> column 2, row 3. False unless the reference is letters and
// digits within XFD and row 1048576. (In line: every cell element has one.)
inline bool parse_cell_reference(std::string_view reference, uint32_t& column, uint32_t& row) {
    const char* p = reference.data();
    const char* const end = p + reference.size();
    if (p != end && *p == '$') ++p;
    const char* const letters = p;
    uint32_t col = 0;
    for (; p != end; ++p) {
        const unsigned c = static_cast<unsigned char>(*p) | 0x20u;  // lower case for letters
        if (c < 'a' || c > 'z') break;
        if (p - letters == 3) return false;
        col = col * 26 + (c - 'a' + 1);
    }
    if (p == letters || col > kMaxColumn) return false;
    if (p != end && *p == '$') ++p;
    if (!parse_row_number(std::string_view(p, static_cast<size_t>(end - p)), row)) return false;
    column = col;
    return true;
}
// The last column and row of a range, "A1:D20" or a single cell "B5": of
// each, the larger of its two ends. False unless each end is a cell reference.
inline bool parse_range_end(std::string_view range, uint32_t& last_column, uint32_t& last_row) {
    const size_t colon = range.find(':');
    uint32_t column1, row1, column2, row2;
    if (!parse_cell_reference(range.substr(0, colon), column1, row1)) return false;
    if (colon == std::string_view::npos) {
        column2 = column1;
        row2 = row1;
    } else if (!parse_cell_reference(range.substr(colon + 1), column2, row2)) {
        return false;
    }
    last_column = std::max(column1, column2);
    last_row = std::max(row1, row2);
    return true;
}

// Appends "B" for column 2.
void append_column_letters(uint32_t column, std::string& out);
// Appends "B3" for column 2, row 3.
void append_cell_reference(uint32_t column, uint32_t row, std::string& out);

}  // namespace xlsx::detail
