#pragma once

// What an open workbook holds: the package, its sheet list, the shared text
// table and the number formats of its cell formats.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xlsx/package.h"
#include "xlsx/shared_strings.h"
#include "xlsx/styles.h"
#include "xlsx/workbook.h"

namespace xlsx::detail {

struct WorkbookData;

struct SheetData {
    std::string title;
    std::string state;
    SheetKind kind = SheetKind::Worksheet;
    std::string part_name;  // as the relationship names it
    PartEntry entry;        // the package entry that holds it
    bool part_missing = false;  // the package has no such entry
    const Workbook* owner = nullptr;
    WorkbookData* workbook = nullptr;
};

// A table read from one part of the package. The two openings of one file
// share it when they find that part the same.
template <class Table>
struct PartTable {
    std::shared_ptr<const Table> table = std::make_shared<const Table>();
    std::optional<PartEntry> part;  // the entry it was read from; none when the package has none

    const Table& operator*() const { return *table; }
    const Table* operator->() const { return table.get(); }
};

struct WorkbookData : std::enable_shared_from_this<WorkbookData> {
    Mode mode = Mode::CachedValues;
    std::unique_ptr<Package> package;
    bool date1904 = false;
    PartTable<SharedStrings> shared_strings;
    PartTable<Styles> styles;
    std::vector<SheetData> sheets;  // every sheet in workbook order; fixed once open
    std::vector<Sheet> worksheets;
    std::vector<Sheet> chartsheets;
    std::vector<std::string> sheet_names;
};

}  // namespace xlsx::detail
