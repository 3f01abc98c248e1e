#pragma once

// A seam for tests of the converter: the function that opens workbooks.

#include <filesystem>
#include <memory>

#include "xlsx/workbook.h"

namespace tabulon::core::testing_hooks {

using OpenWorkbookFn = std::unique_ptr<xlsx::Workbook> (*)(const std::filesystem::path&, xlsx::Mode);

// xlsx::Workbook::open unless a test replaces it (to make one of the two opens fail).
extern OpenWorkbookFn open_workbook;

}  // namespace tabulon::core::testing_hooks
