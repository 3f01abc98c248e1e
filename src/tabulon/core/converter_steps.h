#pragma once

// The steps of a run inside the core, for the core and its tests: the input
// check, the conversion of one workbook, and the seam through which tests
// replace the function that opens workbooks.

#include <filesystem>
#include <memory>

#include "tabulon/core/converter.h"
#include "xlsx/workbook.h"

namespace tabulon::core {

// Raises ValidationError (INPUT_DIR_NOT_FOUND) unless input_dir names an existing folder.
void _validate_options(const ConversionOptions& options);

// Converts one workbook, counting its outcome into `summary`.
void _convert_workbook(const std::filesystem::path& excel_path, const ConversionOptions& options,
                       ConversionSummary& summary, const LogFn& log, const CancelFn& is_cancelled);

namespace testing_hooks {

using OpenWorkbookFn = std::unique_ptr<xlsx::Workbook> (*)(const std::filesystem::path&, xlsx::Mode,
                                                            const xlsx::Workbook* same_file);

// xlsx::Workbook::open unless a test replaces it (to make one of the two opens fail).
extern OpenWorkbookFn open_workbook;

}  // namespace testing_hooks

}  // namespace tabulon::core
