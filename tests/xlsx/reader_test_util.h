#pragma once

// Renders what the reader yields as short texts, so that tests compare whole
// rows at once.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "workbook_builder.h"
#include "xlsx/conversions.h"
#include "xlsx/workbook.h"

namespace readertest {

inline std::string describe(const xlsx::CellValue& value) {
    char buffer[96];
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "absent";
            } else if constexpr (std::is_same_v<T, xlsx::Text>) {
                return "text:" + std::string(v.text);
            } else if constexpr (std::is_same_v<T, xlsx::Integer>) {
                return "int:" + std::string(v.digits);
            } else if constexpr (std::is_same_v<T, double>) {
                std::snprintf(buffer, sizeof buffer, "real:%.17g", v);
                return buffer;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "bool:true" : "bool:false";
            } else if constexpr (std::is_same_v<T, xlsx::Date>) {
                std::snprintf(buffer, sizeof buffer, "date:%04d-%02d-%02d", v.year, v.month, v.day);
                return buffer;
            } else if constexpr (std::is_same_v<T, xlsx::DateTime>) {
                std::snprintf(buffer, sizeof buffer, "datetime:%04d-%02d-%02d %02d:%02d:%02d.%06u", v.year, v.month,
                              v.day, v.hour, v.minute, v.second, v.microsecond);
                return buffer;
            } else if constexpr (std::is_same_v<T, xlsx::TimeOfDay>) {
                std::snprintf(buffer, sizeof buffer, "time:%02d:%02d:%02d.%06u", v.hour, v.minute, v.second,
                              v.microsecond);
                return buffer;
            } else if constexpr (std::is_same_v<T, xlsx::Duration>) {
                std::snprintf(buffer, sizeof buffer, "duration:%lldd %ds %dus", static_cast<long long>(v.days),
                              v.seconds, v.microseconds);
                return buffer;
            } else {
                return std::string(v.kind == xlsx::FormulaKind::Array ? "array:" : "datatable:") +
                       std::string(v.text);
            }
        },
        value);
}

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

inline std::vector<std::string> read_rows(xlsx::RowCursor& cursor) {
    std::vector<std::string> rows;
    while (cursor.next()) rows.push_back(describe_row(cursor));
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

// The rows of the first worksheet of the workbook at `path`, read in `mode`.
inline std::vector<std::string> sheet_rows(const std::filesystem::path& path,
                                           xlsx::Mode mode = xlsx::Mode::CachedValues) {
    auto workbook = xlsx::Workbook::open(path, mode);
    xlsx::RowCursor cursor(workbook->worksheets().at(0));
    return read_rows(cursor);
}

// The rows of the first worksheet read by a paired cursor over two opens of one file.
inline std::vector<std::string> paired_rows(const std::filesystem::path& value_path,
                                            const std::filesystem::path& formula_path) {
    auto values = xlsx::Workbook::open(value_path, xlsx::Mode::CachedValues);
    auto formulas = xlsx::Workbook::open(formula_path, xlsx::Mode::Formulas);
    xlsx::RowCursor cursor(values->worksheets().at(0), &formulas->worksheets().at(0));
    return read_rows(cursor);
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
