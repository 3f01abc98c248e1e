#pragma once

// The conversion core: converts every workbook directly inside a folder into
// CSV files, one per visible worksheet that holds content.

#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/value.h"
#include "xlsx/workbook.h"

namespace tabulon::core {

// The options of one run. All three fields are given; there are no defaults.
struct ConversionOptions {
    std::filesystem::path input_dir;
    std::filesystem::path output_dir;
    std::string encoding;  // "cp932", "utf-8" or "utf-8-sig"
};

// The counters and results of one run.
struct ConversionSummary {
    int files_total = 0;
    int files_processed = 0;
    int files_skipped = 0;
    int sheets_written = 0;
    int sheets_skipped_hidden = 0;
    int sheets_skipped_empty = 0;
    int errors = 0;
    bool cancelled = false;
    std::vector<std::filesystem::path> output_files{};
};

// One worksheet chosen for export: its title and the bounds of its content
// block, counted from 1, both ends included.
struct SheetPlan {
    std::string sheet_name;
    int min_row;
    int min_col;
    int max_row;
    int max_col;
};

// Receives one complete progress line, without a line terminator.
using LogFn = std::function<void(const std::string&)>;
// Answers true when the run is to stop.
using CancelFn = std::function<bool()>;

// Carries a cancellation from a poll inside one workbook's conversion out to
// convert_directory. Not one of the application's error classes.
class ConversionCancelled : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

// (min_row, min_col, max_row, max_col)
using Bounds = std::array<int, 4>;

inline const std::set<std::string> SUPPORTED_EXTENSIONS{".xlsx", ".xlsm"};

// Converts the workbooks of options.input_dir into options.output_dir.
ConversionSummary convert_directory(const ConversionOptions& options, const LogFn& log,
                                    const CancelFn& is_cancelled);

// Raises ValidationError (INPUT_DIR_NOT_FOUND) unless input_dir names an existing folder.
void _validate_options(const ConversionOptions& options);

// Converts one workbook, counting its outcome into `summary`.
void _convert_workbook(const std::filesystem::path& excel_path, const ConversionOptions& options,
                       ConversionSummary& summary, const LogFn& log, const CancelFn& is_cancelled);

// True exactly when `value` is present.
bool _is_non_empty(const xlsx::CellValue& value);

// The smallest block holding every cell that counts as content, or nothing.
std::optional<Bounds> _detect_bounds(const xlsx::Sheet& value_ws, const xlsx::Sheet* formula_ws,
                                     const CancelFn& is_cancelled);

// Writes the block of `plan` as one new CSV file at output_path.
void _write_sheet_csv(const std::filesystem::path& output_path, const xlsx::Sheet& value_ws,
                      const xlsx::Sheet* formula_ws, const SheetPlan& plan,
                      std::string_view encoding);

// The text of one cell value in a CSV field.
std::string _format_cell(const xlsx::CellValue& value);

// Appends the text of `value` to `out`: the form _format_cell returns, without
// a temporary string.
void append_formatted_cell(std::string& out, const xlsx::CellValue& value);

}  // namespace tabulon::core
