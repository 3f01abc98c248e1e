#pragma once

// The conversion core: converts every workbook directly inside a folder into
// CSV files, one per visible worksheet that holds content. What the front end
// sees: the records of a run, its two callbacks and convert_directory. The
// steps inside are declared in converter_steps.h, content_block.h,
// csv_writer.h and cell_text.h.

#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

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
// convert_directory; it never leaves the core. Not one of the application's
// error classes.
class ConversionCancelled : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

inline const std::set<std::string> SUPPORTED_EXTENSIONS{".xlsx", ".xlsm"};

// Converts the workbooks of options.input_dir into options.output_dir.
ConversionSummary convert_directory(const ConversionOptions& options, const LogFn& log,
                                    const CancelFn& is_cancelled);

}  // namespace tabulon::core
