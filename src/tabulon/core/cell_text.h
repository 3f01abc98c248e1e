#pragma once

// The text of a cell value as it stands in a CSV field, before quoting and
// encoding: dates as 2024-01-31, date-times as 2024-01-31 09:05:00, durations
// as "1 day, 12:00:00", doubles in the shortest digits that read back,
// booleans as True and False.

#include <string>

#include "xlsx/value.h"

namespace tabulon::core {

// The text of one cell value in a CSV field.
std::string _format_cell(const xlsx::CellValue& value);

// Appends the text of `value` to `out`: the form _format_cell returns, without
// a temporary string.
void append_formatted_cell(std::string& out, const xlsx::CellValue& value);

}  // namespace tabulon::core
