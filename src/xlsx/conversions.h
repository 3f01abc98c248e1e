#pragma once

// Pure conversions from the texts stored in a sheet to cell values: numbers,
// serial dates and durations, ISO 8601 texts, cell references.

#include <cstdint>
#include <string>
#include <string_view>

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

// A serial day number as a date-time, or a time of day for 0 <= v < 1 (the
// 1900 system counts from 1899-12-30 and repeats 1900-02-28 for 59 and 60;
// the 1904 system counts from 1904-01-01). Text "#VALUE!" when unrepresentable.
CellValue serial_to_datetime(double v, bool date1904);
// v days as a duration, microseconds rounded as a spreadsheet shows them.
// Text "#VALUE!" when unrepresentable.
CellValue serial_to_duration(double v);

// The ISO 8601 text of a "d" cell: a date, date-time, time of day or
// PT..H..M..S duration. False for any other text or a value out of range.
bool parse_iso8601(std::string_view text, CellValue& out);

// "B3", "$b$3" -> column 2, row 3. False unless the reference is letters and
// digits within XFD and row 1048576.
bool parse_cell_reference(std::string_view reference, uint32_t& column, uint32_t& row);
// A row number from 1 to 1048576 in plain digits.
bool parse_row_number(std::string_view text, uint32_t& row);
// Appends "B" for column 2.
void append_column_letters(uint32_t column, std::string& out);
// Appends "B3" for column 2, row 3.
void append_cell_reference(uint32_t column, uint32_t row, std::string& out);

}  // namespace xlsx::detail
