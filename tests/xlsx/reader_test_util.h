#pragma once

// Renders what the reader yields as short texts, so that tests compare whole
// rows at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sheet_reading.h"
#include "workbook_builder.h"
#include "xlsx/conversions.h"
#include "xlsx/workbook.h"

namespace readertest {

using testsupport::describe;

// "3 len=2: A=int:1 B=absent f=text:=A1"
inline std::string describe_row(const xlsx::RowCursor& cursor) {
    std::string line = std::to_string(cursor.row()) + " len=" + std::to_string(cursor.length()) + ":";
    for (const auto& cell : cursor.cells()) {
        line += ' ';
        xlsx::detail::append_column_letters(cell.column, line);
        line += '=' + describe(cell.value);
        if (!xlsx::is_absent(cell.formula)) line += " f=" + describe(cell.formula);
    }
    return line;
}

// The rows of `cursor` as describe_row gives them, a row that comes in pieces
// as one line with the length of its last piece. Each piece must have the row
// of the piece before it, and cells after the cells of that one and within its
// length; `continued`, when given, counts the pieces that a row goes on after.
inline std::vector<std::string> read_rows(xlsx::RowCursor& cursor, int* continued = nullptr) {
    std::vector<std::string> rows;
    std::string cells;  // of the row's pieces so far
    bool within_row = false;
    uint32_t row = 0, last_column = 0;
    while (cursor.next()) {
        const std::string piece = describe_row(cursor);
        if (within_row) {
            EXPECT_EQ(cursor.row(), row) << "a piece of another row: " << piece;
        } else {
            cells.clear();
            last_column = 0;
        }
        row = cursor.row();
        for (const auto& cell : cursor.cells()) {
            EXPECT_GT(cell.column, last_column) << "a cell not after the one before: " << piece;
            EXPECT_LE(cell.column, cursor.length()) << "a cell beyond the length: " << piece;
            last_column = cell.column;
        }
        cells += piece.substr(piece.find(':') + 1);
        within_row = cursor.continues();
        if (within_row) {
            if (continued) ++*continued;
            continue;
        }
        rows.push_back(std::to_string(row) + " len=" + std::to_string(cursor.length()) + ":" + cells);
    }
    return rows;
}

// A workbook of one worksheet written to `dir`.
inline std::filesystem::path one_sheet_book(const testsupport::TempDir& dir, const std::string& sheet_xml,
                                            std::optional<std::string> shared = std::nullopt,
                                            std::optional<std::string> styles = std::nullopt,
                                            bool date1904 = false, const std::string& name = "book.xlsx") {
    testsupport::WorkbookSpec spec;
    spec.sheets.push_back({"Sheet1", sheet_xml});
    spec.shared_strings = std::move(shared);
    spec.styles = std::move(styles);
    spec.date1904 = date1904;
    const auto path = dir / name;
    testsupport::write_workbook(path, spec);
    return path;
}

// A workbook of one worksheet, stored as it is, written to `dir`: `sheet_xml`
// with the first `damaged` in it changed to `instead` after packing, so that
// the sheet's bytes no longer match the package's CRC of them.
inline std::filesystem::path damaged_stored_book(const testsupport::TempDir& dir, const std::string& sheet_xml,
                                                 const std::string& damaged, const std::string& instead,
                                                 const std::string& name) {
    const auto path = dir / name;
    testsupport::write_zip(path, testsupport::workbook_parts({.sheets = {{.title = "Sheet1", .xml = sheet_xml}}}),
                           testsupport::Compression::Store);
    std::string bytes = testsupport::read_file(path);
    const size_t at = bytes.find(damaged);
    EXPECT_NE(at, std::string::npos) << damaged;
    if (at != std::string::npos) bytes.replace(at, damaged.size(), instead);
    testsupport::write_file(path, bytes);
    return path;
}

// The rows of the first worksheet of the workbook at `path`, read in `mode`
// (`continued` as for read_rows).
inline std::vector<std::string> sheet_rows(const std::filesystem::path& path,
                                           xlsx::Mode mode = xlsx::Mode::CachedValues, int* continued = nullptr) {
    auto workbook = xlsx::Workbook::open(path, mode);
    xlsx::RowCursor cursor(workbook->worksheets().at(0));
    return read_rows(cursor, continued);
}

// The rows of the first worksheet read by a paired cursor over two opens of one file.
inline std::vector<std::string> paired_rows(const std::filesystem::path& value_path,
                                            const std::filesystem::path& formula_path, int* continued = nullptr) {
    auto values = xlsx::Workbook::open(value_path, xlsx::Mode::CachedValues);
    auto formulas = xlsx::Workbook::open(formula_path, xlsx::Mode::Formulas);
    xlsx::RowCursor cursor(values->worksheets().at(0), &formulas->worksheets().at(0));
    return read_rows(cursor, continued);
}

// The text of the Error that `action` throws; empty when it throws none.
template <class Action>
std::string error_text(Action&& action) {
    try {
        action();
    } catch (const xlsx::Error& error) {
        return error.what();
    }
    return {};
}

}  // namespace readertest
