// Formula mode, shared formulas, and the paired cursor over the value and formula views of one sheet.

#include <gtest/gtest.h>

#include "reader_test_util.h"

using namespace testsupport;
using readertest::one_sheet_book;
using readertest::paired_rows;
using readertest::sheet_rows;
using Rows = std::vector<std::string>;

namespace {

// A column of values with a shared formula beside it, and a 2x2 block sharing another one.
const std::string kShared = worksheet_xml(
    R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c>)"
    R"(<c r="D1"><f t="shared" ref="D1:E2" si="1">A1+$A$1+A$1+$A1</f><v>4</v></c><c r="E1"><f t="shared" si="1"/><v>4</v></c></row>)"
    R"(<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>4</v></c>)"
    R"(<c r="D2"><f t="shared" si="1"/><v>5</v></c><c r="E2"><f t="shared" si="1"/></c></row>)"
    R"(<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/></c></row>)");

// In formula mode a cell that only names a shared formula's si gets the anchor's text moved by its
// offset from the anchor, and a $ pins the column or row after it. E1 is one column right of D1,
// so A1 becomes B1 and A$1 becomes B$1, while $A$1 and $A1 stay; E2 is also one row down, so $A1
// becomes $A2.
TEST(FormulaMode, SharedFormulasOverAColumnAndABlock) {
    TempDir dir;
    const auto path = one_sheet_book(dir, kShared);
    EXPECT_EQ(sheet_rows(path, xlsx::Mode::Formulas),
              (Rows{"1 len=5: A=int:1 B=text:=A1*2 D=text:=A1+$A$1+A$1+$A1 E=text:=B1+$A$1+B$1+$A1",
                    "2 len=5: A=int:2 B=text:=A2*2 D=text:=A2+$A$1+A$1+$A2 E=text:=B2+$A$1+B$1+$A2",
                    "3 len=2: A=int:3 B=text:=A3*2"}));
    // In the default cached-value mode E2 and B3 have no <v> and are left out, yet len still
    // reaches each row's last cell element, so it stays 5 and 2.
    EXPECT_EQ(sheet_rows(path), (Rows{"1 len=5: A=int:1 B=int:2 D=int:4 E=int:4", "2 len=5: A=int:2 B=int:4 D=int:5",
                                      "3 len=2: A=int:3"}));
}

// A1 names si 5 before its anchor B1 is read, so it gets "=" alone. An array formula keeps its
// text without "=", a data table gives an empty datatable kind, an empty <f/> gives "=", &amp; is
// decoded, and G1, with no formula, gives its shared text. C2 and D2, inside those ranges, keep
// their own values.
TEST(FormulaMode, FormulaKindsAndCellsWithoutFormula) {
    TempDir dir;
    const auto path = one_sheet_book(dir, worksheet_xml(
        R"(<row r="1"><c r="A1"><f t="shared" si="5"/><v>7</v></c><c r="B1"><f t="shared" ref="A1:B1" si="5">C1</f><v>7</v></c>)"
        R"(<c r="C1"><f t="array" ref="C1:C2">A1:A2*2</f><v>14</v></c>)"
        R"(<c r="D1"><f t="dataTable" ref="D1:D2" dt2D="0" dtr="0" r1="A1"/><v>1</v></c>)"
        R"(<c r="E1"><f/><v>0</v></c><c r="F1" t="str"><f>A1&amp;""</f><v></v></c>)"
        R"(<c r="G1" t="s"><v>0</v></c><c r="H1" t="str"><f aca="false">"x"</f><v>x</v></c></row>)"
        R"(<row r="2"><c r="C2"><v>4</v></c><c r="D2"><v>2</v></c></row>)"),
        shared_strings_xml({"<t>no formula</t>"}));
    EXPECT_EQ(sheet_rows(path, xlsx::Mode::Formulas),
              (Rows{"1 len=8: A=text:= B=text:=C1 C=array:A1:A2*2 D=datatable: E=text:= F=text:=A1&\"\" G=text:no formula "
                    "H=text:=\"x\"",
                    "2 len=4: C=int:4 D=int:2"}));
}

// A reused si takes the newest anchor: A2 moves X1 down one row to X2, while A4 moves A3's Y1 to
// Y2. The declared range A1:B4 sets len=2 and drops C3 and row 5.
TEST(FormulaMode, TheLatestAnchorServesAndTheUsedRangeBounds) {
    TempDir dir;
    const auto path = one_sheet_book(dir, worksheet_xml(
        R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A2" si="0">X1</f></c></row>)"
        R"(<row r="2"><c r="A2"><f t="shared" si="0"/></c></row>)"
        R"(<row r="3"><c r="A3"><f t="shared" ref="A3:A4" si="0">Y1</f></c><c r="C3"><f>Z1</f></c></row>)"
        R"(<row r="4"><c r="A4"><f t="shared" si="0"/></c></row>)"
        R"(<row r="5"><c r="A5"><f>1</f></c></row>)", "A1:B4"));
    EXPECT_EQ(sheet_rows(path, xlsx::Mode::Formulas),
              (Rows{"1 len=2: A=text:=X1", "2 len=2: A=text:=X2", "3 len=2: A=text:=Y1", "4 len=2: A=text:=Y2"}));
}

// With one file as both readings, a cell keeps its cached value where it has one and is marked
// absent with the formula beside it only where its <v> is missing, here E2 and B3.
TEST(PairedCursor, FormulaOnlyWhereTheCachedValueIsAbsent) {
    TempDir dir;
    const auto path = one_sheet_book(dir, kShared);
    EXPECT_EQ(paired_rows(path, path),
              (Rows{"1 len=5: A=int:1 B=int:2 D=int:4 E=int:4",
                    "2 len=5: A=int:2 B=int:4 D=int:5 E=absent f=text:=B2+$A$1+B$1+$A2",
                    "3 len=2: A=int:3 B=absent f=text:=A3*2"}));
}

// A str cell with an empty <v></v> counts as absent, so its formula shows; C1, with neither value
// nor formula, is left out; E1's inline text is a value, so no formula is shown for it.
TEST(PairedCursor, EmptyResultsArraysAndCellsWithoutFormula) {
    TempDir dir;
    const auto path = one_sheet_book(dir, worksheet_xml(
        R"(<row r="1"><c r="A1" t="str"><f>A2&amp;""</f><v></v></c><c r="B1"><f t="array" ref="B1:B2">A1:A2</f></c>)"
        R"(<c r="C1" t="s"/><c r="D1"><f>SUM(A1:A3)</f></c><c r="E1" t="inlineStr"><f>"a"</f><is><t>a</t></is></c></row>)"));
    EXPECT_EQ(paired_rows(path, path),
              (Rows{"1 len=5: A=absent f=text:=A2&\"\" B=absent f=array:A1:A2 D=absent f=text:=SUM(A1:A3) E=text:a"}));

    // Without a formula sheet the cursor is a plain value cursor.
    auto values = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
    // With nullptr for the formula sheet each absent cell is dropped, leaving only E1, while len
    // still counts to the fifth column.
    xlsx::RowCursor cursor(values->worksheets()[0], nullptr);
    EXPECT_EQ(readertest::read_rows(cursor), Rows{"1 len=5: E=text:a"});
}

// Row 1 is stored after row 2, so reported row 1 is empty, yet its anchor still serves B3 two rows
// down: A1+1 becomes A3+1. C2's anchor lies outside A1:B4 but is kept, and B4, two rows down and
// one column left of it, turns B2*10 into A4*10.
TEST(PairedCursor, AnchorsFromSkippedRowsAndCellsBeyondTheRowLength) {
    TempDir dir;
    const auto path = one_sheet_book(dir, worksheet_xml(
        R"(<row r="2"><c r="A2"><v>2</v></c><c r="C2"><f t="shared" ref="C2:C4" si="0">B2*10</f><v>20</v></c></row>)"
        R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B4" si="1">A1+1</f><v>2</v></c></row>)"
        R"(<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="1"/></c><c r="C3"><f t="shared" si="0"/></c></row>)"
        R"(<row r="4"><c r="B4"><f t="shared" si="0"/></c></row>)",
        "A1:B4"));
    EXPECT_EQ(paired_rows(path, path),
              (Rows{"1 len=2:", "2 len=2: A=int:2", "3 len=2: A=int:3 B=absent f=text:=A3+1", "4 len=2: B=absent f=text:=A4*10"}));
}

// The value file's A1:C4 gives len=3, and its values lead. B1 takes NEW(B), not OLD(); D1 is past
// the row length; row 2 comes from the formula file, whose second row 2 element is not used; B4
// shows its shared text without "="; C4 moves A2 down to A4.
TEST(PairedCursor, TwoDifferentReadingsAreWalkedInStep) {
    TempDir dir;
    // The value file declares A1:C4; the formula file holds other formulas, beyond its own used range too.
    const auto value_path = one_sheet_book(dir, worksheet_xml(
        R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>OLD()</f></c></row>)"
        R"(<row r="3"><c r="A3"><v>3</v></c></row><row r="4"><c r="A4"><v>4</v></c></row>)", "A1:C4"), std::nullopt, std::nullopt, false, "values.xlsx");
    const auto formula_path = one_sheet_book(dir, worksheet_xml(
        R"(<row r="1"><c r="A1"><f>NEW()</f><v>1</v></c><c r="B1"><f>NEW(B)</f></c><c r="D1"><f>FAR()</f></c></row>)"
        R"(<row r="2"><c r="C2"><f t="shared" ref="C2:C4" si="0">A2</f></c></row>)"
        R"(<row r="2"><c r="A2"><f>SKIPPED()</f></c></row>)"
        R"(<row r="4"><c r="C4"><f t="shared" si="0"/></c><c r="B4" t="s"><v>0</v></c></row>)", "A1"),
        shared_strings_xml({"<t>plain text</t>"}), std::nullopt, false, "formulas.xlsx");
    EXPECT_EQ(paired_rows(value_path, formula_path),
              (Rows{"1 len=3: A=int:1 B=absent f=text:=NEW(B)", "2 len=3: C=absent f=text:=A2", "3 len=3: A=int:3",
                    "4 len=3: A=int:4 B=absent f=text:plain text C=absent f=text:=A4"}));
}

// Of another reading of the sheet (a file changed between the two openings),
// the formula sheet is read up to the value sheet's last row, and its rest
// after that, so that the package checks it whole against its CRC.
TEST(PairedCursor, TheOtherReadingIsCheckedWholeOnceTheRowsEnd) {
    TempDir dir;
    const auto value_path = one_sheet_book(dir, worksheet_xml(R"(<row r="1"><c r="A1"/></row>)"), std::nullopt,
                                           std::nullopt, false, "values.xlsx");
    const auto formula_path = readertest::damaged_stored_book(
        dir, worksheet_xml(R"(<row r="1"><c r="A1"><f>NEW()</f></c></row><row r="2"><c r="A2"><v>2</v></c></row>)"),
        "<v>2</v>", "<v>3</v>", "formulas.xlsx");
    auto values = xlsx::Workbook::open(value_path, xlsx::Mode::CachedValues);
    auto formulas = xlsx::Workbook::open(formula_path, xlsx::Mode::Formulas);
    xlsx::RowCursor cursor(values->worksheets().at(0), &formulas->worksheets().at(0));
    ASSERT_TRUE(cursor.next());
    // A1 is empty in the value file, so the formula file's NEW() fills it.
    EXPECT_EQ(readertest::describe_row(cursor), "1 len=1: A=absent f=text:=NEW()");
    // The value sheet has no second row, but this next() reads the rest of the formula part, whose
    // changed bytes fail the CRC check, so it throws instead of returning false.
    EXPECT_EQ(readertest::error_text([&] { cursor.next(); }), "cannot read xl/worksheets/sheet1.xml: CRC error");
}

}  // namespace

// A shared formula applies only inside its range: its text is held until the rows pass it.
TEST(SharedFormulas, AnAnchorIsHeldOnlyWhileItsRangeLasts) {
    TempDir dir;
    const auto path = one_sheet_book(dir, worksheet_xml(
        R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A2" si="0">X1</f></c><c r="B1"><f t="shared" ref="B1:B5" si="1">Y1</f></c></row>)"
        R"(<row r="2"><c r="A2"><f t="shared" si="0"/></c></row>)"
        R"(<row r="3"><c r="A3"><f t="shared" ref="A3" si="2">Z1</f></c></row>)"
        R"(<row r="4"/>)"
        R"(<row r="5"><c r="B5"><f t="shared" si="1"/></c></row>)"
        R"(<row r="6"><c r="A6"><f t="shared" si="0"/></c><c r="B6"><f t="shared" ref="B6:B7" si="1">W1</f></c></row>)"
        R"(<row r="7"><c r="B7"><f t="shared" si="1"/></c></row>)"));
    auto workbook = xlsx::Workbook::open(path, xlsx::Mode::Formulas);
    // The reader is driven directly so that anchors_held() can be read after each row event.
    xlsx::detail::SheetReader reader(workbook->worksheets()[0].data(), true, xlsx::detail::Formulas::All);
    std::vector<size_t> held;
    while (reader.next() == xlsx::detail::SheetReader::Event::Row) held.push_back(reader.anchors_held());
    // Rows 1 and 2 hold si 0 (A1:A2) and si 1 (B1:B5); at row 3 si 0 is past its range and si 2
    // (A3 alone) is held; from row 4 only si 1 is left, and B6's new anchor for si 1 replaces the
    // old one, so the count stays 1.
    EXPECT_EQ(held, (std::vector<size_t>{2, 2, 2, 1, 1, 1, 1}));

    // A cell outside every live range finds no text to move: "=" alone.
    EXPECT_EQ(sheet_rows(path, xlsx::Mode::Formulas),
              (Rows{"1 len=2: A=text:=X1 B=text:=Y1", "2 len=1: A=text:=X2", "3 len=1: A=text:=Z1", "4 len=0:",
                    "5 len=2: B=text:=Y5", "6 len=2: A=text:= B=text:=W1", "7 len=2: B=text:=W2"}));
}

TEST(SharedFormulas, WhatLiveAnchorsHoldIsBounded) {
    TempDir dir;
    // Anchors of 1 MiB each, all in use down to row 9: with what each costs
    // besides its text, the 64th passes the limit.
    std::string row = R"(<row r="1">)";
    const std::string text(1u << 20, '1');
    for (int i = 1; i <= 65; ++i) {
        std::string cell;
        // Columns are numbered from 1, so cell 64 is BL, the one the error names.
        xlsx::detail::append_column_letters(static_cast<uint32_t>(i), cell);
        row += "<c r=\"" + cell + "1\"><f t=\"shared\" ref=\"" + cell + "1:" + cell + "9\" si=\"" +
               std::to_string(i) + "\">" + text + "</f><v>1</v></c>";
    }
    row += "</row>";
    const auto path = dir / "anchors.xlsx";
    write_zip(path, workbook_parts({.sheets = {{"Sheet1", worksheet_xml(row)}}}), Compression::Store);
    EXPECT_EQ(readertest::error_text([&] { sheet_rows(path, xlsx::Mode::Formulas); }),
              "shared formulas in use at once hold more than 64 MiB in xl/worksheets/sheet1.xml, cell BL1");
}
