#pragma once

// The CSV writer: one block of a worksheet as one new CSV file. Each row of
// the block is a record ending in CR LF, each column a field in double
// quotes: the content of its cell (content_of) in its text form, double
// quotes doubled, in the chosen encoding.

#include <filesystem>
#include <string_view>

#include "tabulon/core/converter.h"
#include "xlsx/workbook.h"

namespace tabulon::core {

// Writes the block of `plan` as one new CSV file at output_path. An unknown
// encoding raises std::invalid_argument before anything is created. The
// records finished before a failure stay in the file, the unfinished one is
// taken back (a failed write of the file leaves what reached it). File-system
// errors raise ToviSystemError (CSV_WRITE_FAILED) with the original as its
// cause; any other error passes unchanged.
void _write_sheet_csv(const std::filesystem::path& output_path, const xlsx::Sheet& value_ws,
                      const xlsx::Sheet* formula_ws, const SheetPlan& plan,
                      std::string_view encoding);

}  // namespace tabulon::core
