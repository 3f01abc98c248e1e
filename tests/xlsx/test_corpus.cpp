// Real workbooks made by other programs: every one opens and iterates in both modes and
// paired, or fails with a clear error; shared formulas read as a spreadsheet program shows them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "reader_test_util.h"

namespace fs = std::filesystem;
using readertest::error_text;

namespace {

// The corpus files that cannot be read, with the start of their error text.
const std::map<std::string, std::string> kBroken = {
    {"tests_pass_protected.xlsx", "an OLE compound file, not a ZIP package"},  // an encrypted workbook
    {"tests_issue252.xlsx", "cannot read xl/_rels/workbook.xml.rels: CRC error"},  // a damaged entry
};

// Only files directly in the corpus directory are listed, and the extension match is
// case-sensitive. Sorting keeps the order of traced failures stable. A missing directory yields an
// empty list, which the tests turn into a skip.
std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    const fs::path dir = testsupport::corpus_dir();
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".xlsx" || ext == ".xlsm") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Reads every row of every worksheet three ways; returns the number of cells seen.
size_t read_everything(const fs::path& path) {
    // The file is opened once per mode so the paired cursor can read cached values and formulas
    // side by side.
    auto values = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
    auto formulas = xlsx::Workbook::open(path, xlsx::Mode::Formulas);
    size_t cells = 0;
    for (const auto& sheet : values->worksheets()) {
        // The formula sheet is matched by title. If the formula open has no such title, the
        // formula-only cursor is left out and the paired cursor gets null in its place.
        const auto& names = formulas->sheet_names();
        const xlsx::Sheet* formula_sheet =
            std::find(names.begin(), names.end(), sheet.title()) != names.end() ? &formulas->find_by_title(sheet.title())
                                                                                 : nullptr;
        // Holding the cursors in one vector makes the same ordering checks run on each way of
        // reading.
        std::vector<xlsx::RowCursor> cursors;
        cursors.emplace_back(sheet);
        if (formula_sheet) cursors.emplace_back(*formula_sheet);
        cursors.emplace_back(sheet, formula_sheet);
        for (auto& cursor : cursors) {
            uint32_t previous = 0;
            while (cursor.next()) {
                // Rows must come numbered from 1 with none skipped, so empty rows are yielded too.
                // A row that came in pieces would repeat its number and fail here, so corpus rows
                // are expected whole.
                EXPECT_EQ(cursor.row(), previous + 1);
                previous = cursor.row();
                uint32_t column = 0;
                for (const auto& cell : cursor.cells()) {
                    // Within a row, columns must strictly increase and never pass the row's
                    // length.
                    EXPECT_GT(cell.column, column);
                    EXPECT_LE(cell.column, cursor.length());
                    column = cell.column;
                    ++cells;
                }
            }
        }
    }
    values->close();
    formulas->close();
    return cells;
}

// Listed broken files must throw an Error whose text starts with the listed prefix. Every other
// file must read without an Error. The total of over 10000 cells shows the corpus was really read,
// not skipped file by file.
TEST(Corpus, EveryWorkbookOpensAndIteratesOrFailsClearly) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus of real workbooks at " << testsupport::corpus_dir();
    size_t cells = 0;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const auto broken = kBroken.find(name);
        if (broken != kBroken.end()) {
            // error_text gives an empty text when nothing is thrown, so a listed file that reads
            // cleanly fails the prefix check below.
            const std::string text = error_text([&] { read_everything(path); });
            // rfind from position 0 can only match at the start, so it tests for a prefix.
            EXPECT_EQ(text.rfind(broken->second, 0), 0u) << text;
            continue;
        }
        try {
            cells += read_everything(path);
        } catch (const xlsx::Error& error) {
            // ADD_FAILURE records the error and moves on to the remaining files, rather than
            // ending the test at the first one.
            ADD_FAILURE() << error.what();
        }
    }
    EXPECT_GT(cells, 10000u);
}

// The formula-mode texts of the cells named, sheet by sheet.
std::map<std::string, std::string> formula_texts(const std::string& file, const std::string& sheet) {
    // Only formula mode is read here; cells are keyed by their A1 reference built from the column
    // and the cursor's row.
    auto workbook = xlsx::Workbook::open(testsupport::corpus_dir() / file, xlsx::Mode::Formulas);
    xlsx::RowCursor cursor(workbook->find_by_title(sheet));
    std::map<std::string, std::string> texts;
    while (cursor.next()) {
        for (const auto& cell : cursor.cells()) {
            std::string ref;
            xlsx::detail::append_cell_reference(cell.column, cursor.row(), ref);
            // get_if is null for non-text values, so numbers, empties and texts not starting with
            // "=" drop out of the map.
            if (const auto* text = std::get_if<xlsx::Text>(&cell.value); text && text->text.starts_with("="))
                texts[ref] = std::string(text->text);
        }
    }
    return texts;
}

// Each expected map is what the anchor formula gives once moved to each cell of its shared range.
// For example, B$1 copied down keeps row 1, so A2 and A3 both show =A$1.
TEST(Corpus, SharedFormulasReadAsASpreadsheetShowsThem) {
    if (!fs::is_directory(testsupport::corpus_dir()))
        GTEST_SKIP() << "no corpus of real workbooks at " << testsupport::corpus_dir();
    using Texts = std::map<std::string, std::string>;
    EXPECT_EQ(formula_texts("tests_shared_formula_simple.xlsx", "Sheet1"),
              (Texts{{"B1", "=A1*2"}, {"B2", "=A2*2"}, {"B3", "=A3*2"}}));
    EXPECT_EQ(formula_texts("tests_shared_formula_reversed.xlsx", "Sheet1"),
              (Texts{{"B1", "=A1"}, {"B2", "=A2"}, {"B3", "=A3"}, {"B4", "=A4"}, {"B5", "=A5"}}));
    EXPECT_EQ(formula_texts("tests_shared_formula_reversed.xlsx", "Sheet2"),
              (Texts{{"B1", "=A1"}, {"B2", "=A2"}, {"B3", "=A3"}, {"B4", "=A4"}, {"B5", "=A5"}}));
    EXPECT_EQ(formula_texts("tests_issue_565_multi_axis_shared.xlsx", "Sheet1"),
              (Texts{{"A1", "=A1"}, {"B1", "=B1"}, {"C1", "=C1"}, {"D1", "=D1"}, {"F1", "=A1"}, {"H1", "=A1"},
                     {"I1", "=B1"}, {"J1", "=C1"}, {"K1", "=D1"}, {"A2", "=A2"}, {"B2", "=B2"}, {"C2", "=C2"},
                     {"D2", "=D2"}, {"F2", "=A2"}, {"F3", "=A3"}, {"F4", "=A4"}}));
    EXPECT_EQ(formula_texts("tests_issue_567_absolute_shared.xlsx", "Sheet1"),
              (Texts{{"A1", "=A$1"}, {"B1", "=B$1"}, {"C1", "=C$1"}, {"D1", "=D$1"}, {"E1", "=E$1"},
                     {"A2", "=A$1"}, {"B2", "=B$1"}, {"C2", "=C$1"}, {"D2", "=D$1"}, {"E2", "=E$1"},
                     {"A3", "=A$1"}, {"B3", "=B$1"}, {"C3", "=C$1"}, {"D3", "=D$1"}, {"E3", "=E$1"}}));
    // The bench file shares one formula over B1:B100; the count and two samples stand for the
    // whole map.
    const Texts bench = formula_texts("tests_shared_formula_bench.xlsx", "Sheet1");
    ASSERT_EQ(bench.size(), 100u);
    EXPECT_EQ(bench.at("B57"), "=A57*2");
    EXPECT_EQ(bench.at("B100"), "=A100*2");
}

}  // namespace
