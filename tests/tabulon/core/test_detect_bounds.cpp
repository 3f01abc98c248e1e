/*
 * Tests for _detect_bounds, which reads a value sheet and, when given, its formula sheet, and
 * returns the smallest Bounds holding every cell that has a value, or nullopt when there is none.
 * Each case writes a one-sheet workbook and opens it in both modes. The cancel callback is polled
 * once per yielded row or row piece, and a true result throws ConversionCancelled. Reader errors
 * are not caught.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

#include "row_pieces.h"
#include "tabulon/core/content_block.h"
#include "workbook_builder.h"

using namespace tabulon::core;
using testsupport::TempDir;
using testsupport::worksheet_xml;

namespace tabulon::core {
// A block in failure messages: {min_row, min_col, max_row, max_col}.
void PrintTo(const Bounds& b, std::ostream* os) {
    *os << '{' << b.min_row << ", " << b.min_col << ", " << b.max_row << ", " << b.max_col << '}';
}
}  // namespace tabulon::core

namespace {

// A workbook of one worksheet, opened in both modes, as the converter opens it.
struct OpenedSheet {
    std::unique_ptr<xlsx::Workbook> values;
    std::unique_ptr<xlsx::Workbook> formulas;
    const xlsx::Sheet& value_sheet() const { return values->worksheets().front(); }
    const xlsx::Sheet* formula_sheet() const { return &formulas->worksheets().front(); }
};

// Each call rewrites book.xlsx in the same folder, so one TempDir can serve every case of a test.
OpenedSheet open_sheet(const TempDir& dir, const std::string& sheet_xml,
                       std::optional<std::string> shared_strings = std::nullopt) {
    const auto path = dir / "book.xlsx";
    testsupport::write_workbook(path, {.sheets = {{.title = "S", .xml = sheet_xml}},
                                       .shared_strings = std::move(shared_strings)});
    return {xlsx::Workbook::open(path, xlsx::Mode::CachedValues),
            xlsx::Workbook::open(path, xlsx::Mode::Formulas)};
}

// A cancel callback that never asks to stop.
const CancelFn never = [] { return false; };

}  // namespace

TEST(DetectBounds, SmallestBlockHoldingEveryValue) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string sheet_data;
        std::string dimension;
        std::optional<Bounds> expected;
    };
    // Bounds are {min_row, min_col, max_row, max_col}. A cell outside a declared dimension is not
    // counted, so the E10 case gives nullopt. Without a dimension, rows as far as 1000 are found.
    const Case cases[] = {
        {"only C5", R"(<row r="5"><c r="C5"><v>1</v></c></row>)", "", Bounds{5, 3, 5, 3}},
        {"B2 and D7", R"(<row r="2"><c r="B2"><v>1</v></c></row><row r="7"><c r="D7"><v>2</v></c></row>)", "",
         Bounds{2, 2, 7, 4}},
        {"zero, false, error and empty text count",
         R"(<row r="1"><c r="A1"><v>0</v></c></row><row r="2"><c r="B2" t="b"><v>0</v></c></row>)"
         R"(<row r="3"><c r="C3" t="e"><v>#N/A</v></c></row><row r="4"><c r="D4" t="str"><v></v></c><c r="E4" t="inlineStr"><is><t></t></is></c></row>)",
         "", Bounds{1, 1, 4, 5}},
        {"formatting only", R"(<row r="1"><c r="A1" s="0"/><c r="B1"><v></v></c></row>)", "", std::nullopt},
        {"no cells", "", "A1", std::nullopt},
        {"beyond the declared range", R"(<row r="10"><c r="E10"><v>1</v></c></row>)", "A1:B2", std::nullopt},
        {"A1 and C1000 without a dimension",
         R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1000"><c r="C1000"><v>1</v></c></row>)", "",
         Bounds{1, 1, 1000, 3}},
    };
    for (const Case& c : cases) {
        auto opened = open_sheet(dir, worksheet_xml(c.sheet_data, c.dimension));
        EXPECT_EQ(_detect_bounds(opened.value_sheet(), opened.formula_sheet(), never), c.expected) << c.name;
    }
}

TEST(DetectBounds, FormulaWithoutStoredResultCountsOnlyThroughTheFormulaSheet) {
    TempDir dir;
    const std::string xml = worksheet_xml(
        R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
        R"(<row r="3"><c r="C3"><f>SUM(A1:A2)</f></c></row>)"
        R"(<row r="4"><c r="D4" t="str"><f>"x"&amp;""</f><v></v></c></row>)"
        R"(<row r="6"><c r="F6"><f t="array" ref="F6:F7">A1:A2*2</f></c></row>)");
    auto opened = open_sheet(dir, xml);
    // C3 has only a formula and D4 has a formula with an empty string result; both count through
    // the formula sheet and widen the block to D4. The array formula in F6 does not count.
    EXPECT_EQ(_detect_bounds(opened.value_sheet(), opened.formula_sheet(), never), (Bounds{1, 1, 4, 4}));
    // Without the formula sheet, only A1 has a value.
    EXPECT_EQ(_detect_bounds(opened.value_sheet(), nullptr, never), (Bounds{1, 1, 1, 1}));
}

TEST(DetectBounds, PollsOncePerYieldedRowBeforeItsCells) {
    TempDir dir;
    auto opened = open_sheet(dir, worksheet_xml(
        R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1000"><c r="C1000"><v>1</v></c></row>)"));
    int polls = 0;
    EXPECT_TRUE(_detect_bounds(opened.value_sheet(), opened.formula_sheet(), [&] { return ++polls, false; }));
    // Only rows 1 and 1000 are in the XML, yet there are 1000 polls, so each row number in between
    // is yielded and polled as well.
    EXPECT_EQ(polls, 1000);

    // A declared one-cell range and no row elements: no row, no poll.
    auto empty = open_sheet(dir, worksheet_xml("", "A1"));
    polls = 0;
    EXPECT_EQ(_detect_bounds(empty.value_sheet(), empty.formula_sheet(), [&] { return ++polls, false; }),
              std::nullopt);
    EXPECT_EQ(polls, 0);
}

// Each piece of a row that comes in pieces counts, and is polled for.
TEST(DetectBounds, EachPieceOfARowCounts) {
    TempDir dir;
    auto opened = open_sheet(dir, worksheet_xml(
        R"(<row r="2"><c r="B2" t="str"><v>b</v></c><c r="C2"/><c r="E2" t="str"><v>e</v></c><c r="F2"><f>1+1</f></c></row>)"));
    testsupport::ScopedRowPieces pieces(1);
    int polls = 0;
    EXPECT_EQ(_detect_bounds(opened.value_sheet(), opened.formula_sheet(), [&] { return ++polls, false; }),
              (Bounds{2, 2, 2, 6}));
    // B2 holds text, C2 is empty, E2 holds text and F2 holds a formula, so the block runs from
    // column 2 to column 6.
    EXPECT_EQ(polls, 4);  // row 1, and row 2 in three pieces
}

TEST(DetectBounds, CancellationDropsTheBoundsFoundSoFar) {
    TempDir dir;
    std::string rows;
    for (int r = 1; r <= 100; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
    auto opened = open_sheet(dir, worksheet_xml(rows));
    // Cancelling at the first poll and at the 50th both throw, and no poll happens after the one
    // that returned true.
    for (int stop_at : {1, 50}) {
        int polls = 0;
        EXPECT_THROW(_detect_bounds(opened.value_sheet(), opened.formula_sheet(),
                                    [&] { return ++polls == stop_at; }),
                     ConversionCancelled);
        EXPECT_EQ(polls, stop_at);
    }
}

TEST(DetectBounds, ReaderErrorsPassUnchanged) {
    TempDir dir;
    // "12x" is not a number, and the xlsx::Error from the reader passes out unchanged.
    auto opened = open_sheet(dir, worksheet_xml(R"(<row r="1"><c r="A1"><v>12x</v></c></row>)"));
    EXPECT_THROW(_detect_bounds(opened.value_sheet(), opened.formula_sheet(), never), xlsx::Error);
}
