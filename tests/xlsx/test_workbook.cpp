// The workbook: sheet lists, states, lookup by title, the date system, closing.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "failing_reads.h"
#include "reader_test_util.h"
#include "xlsx/workbook_data.h"

using namespace testsupport;
using readertest::error_text;
using Rows = std::vector<std::string>;

namespace {

// A worksheet with a single row whose A1 holds the number 1, used as the content of every ordinary
// worksheet part in these tests.
const std::string kSheet = worksheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");

// Edits the content of every part named `part`, replacing the first occurrence of `from` with
// `to`. Parts with other names are left alone, and if no part has that name nothing changes and
// nothing fails.
void replace(std::vector<Part>& parts, const std::string& part, const std::string& from, const std::string& to) {
    for (auto& [name, content] : parts) {
        if (name != part) continue;
        const size_t at = content.find(from);
        // Inside this void helper, ASSERT_NE fails the test but returns only from the helper, so
        // the caller goes on with the unedited part.
        ASSERT_NE(at, std::string::npos) << from;
        content.replace(at, from.size(), to);
    }
}

// Joins each sheet's title and state as "title/state", e.g. "Hidden/hidden", so one comparison
// checks tab order and visibility together.
std::vector<std::string> titles(const std::vector<xlsx::Sheet>& sheets) {
    std::vector<std::string> out;
    for (const auto& sheet : sheets) out.push_back(sheet.title() + "/" + sheet.state());
    return out;
}

TEST(Workbook, WorksheetsInTabOrderWithStatesAndChartSheetsOnlyAmongTheNames) {
    TempDir dir;
    WorkbookSpec spec;
    spec.sheets = {{"First", kSheet},
                   {"Chart", chartsheet_xml(), "", true},
                   {"Hidden", kSheet, "hidden"},
                   {"Secret", kSheet, "veryHidden"},
                   {"Shown", kSheet, "visible"}};
    write_workbook(dir / "b.xlsx", spec);
    auto workbook = xlsx::Workbook::open(dir / "b.xlsx", xlsx::Mode::CachedValues);
    // worksheets() leaves the chart sheet out, while sheet_names() below still lists all five in
    // tab order. A sheet given no state reads as "visible".
    EXPECT_EQ(titles(workbook->worksheets()),
              (std::vector<std::string>{"First/visible", "Hidden/hidden", "Secret/veryHidden", "Shown/visible"}));
    EXPECT_EQ(workbook->sheet_names(), (std::vector<std::string>{"First", "Chart", "Hidden", "Secret", "Shown"}));
    const xlsx::Sheet& chart = workbook->find_by_title("Chart");
    EXPECT_EQ(chart.kind(), xlsx::SheetKind::Chartsheet);
    // Part names follow each sheet's position in the spec. The chart sheet is second, so it is
    // sheet2 under xl/chartsheets. "Hidden" is third, so it gets worksheets/sheet3.xml, as checked
    // below.
    EXPECT_EQ(chart.part_name(), "xl/chartsheets/sheet2.xml");
    EXPECT_EQ(&chart.workbook(), workbook.get());
    // A cursor over a chart sheet is built without error and reports no rows at its first next().
    xlsx::RowCursor cursor(chart);
    EXPECT_FALSE(cursor.next());
    EXPECT_EQ(workbook->worksheets()[1].part_name(), "xl/worksheets/sheet3.xml");
    EXPECT_EQ(workbook->worksheets()[1].kind(), xlsx::SheetKind::Worksheet);
    EXPECT_EQ(workbook->mode(), xlsx::Mode::CachedValues);
    EXPECT_FALSE(workbook->date1904());
}

TEST(Workbook, FindByTitleIsExactAndPrefersWorksheets) {
    TempDir dir;
    WorkbookSpec spec;
    // The chart sheet titled "Twin" comes first in tab order, yet the lookup below returns the
    // worksheet of the same title.
    spec.sheets = {{"Twin", chartsheet_xml(), "", true}, {"Twin", kSheet}, {"Case", kSheet}};
    write_workbook(dir / "b.xlsx", spec);
    auto workbook = xlsx::Workbook::open(dir / "b.xlsx", xlsx::Mode::CachedValues);
    EXPECT_EQ(workbook->find_by_title("Twin").kind(), xlsx::SheetKind::Worksheet);
    // worksheets() skips the chart sheet, so "Case" is at index 1. Comparing addresses shows the
    // lookup returns that very element.
    EXPECT_EQ(&workbook->find_by_title("Case"), &workbook->worksheets()[1]);
    // Titles match exactly: a change of case or a trailing space finds nothing, and the error
    // quotes the title as it was asked for.
    EXPECT_EQ(error_text([&] { workbook->find_by_title("case"); }), "no sheet titled \"case\"");
    EXPECT_EQ(error_text([&] { workbook->find_by_title("Twin "); }), "no sheet titled \"Twin \"");
}

TEST(Workbook, MacroSheetsAreNoSheetsAndASheetWithoutAPartFailsWhenRead) {
    TempDir dir;
    WorkbookSpec spec;
    spec.sheets = {{"Data", kSheet}, {"Macro1", kSheet}, {"Gone", kSheet}, {"Dialog1", kSheet}};
    auto parts = workbook_parts(spec);
    const std::string rels = "xl/_rels/workbook.xml.rels";
    // The search text includes the Target, so only the relationship of sheet2 changes type. The
    // next line turns sheet4 into a dialog sheet the same way.
    replace(parts, rels, "worksheet\" Target=\"worksheets/sheet2.xml", "macrosheet\" Target=\"worksheets/sheet2.xml");
    replace(parts, rels, "worksheet\" Target=\"worksheets/sheet4.xml", "dialogsheet\" Target=\"worksheets/sheet4.xml");
    // The part of "Gone" is removed while its relationship and its sheet entry remain.
    std::erase_if(parts, [](const Part& part) { return part.first == "xl/worksheets/sheet3.xml"; });
    write_zip(dir / "b.xlsm", parts);
    // Opening succeeds despite the missing part. Macro and dialog sheets drop out of both lists.
    auto workbook = xlsx::Workbook::open(dir / "b.xlsm", xlsx::Mode::CachedValues);
    EXPECT_EQ(titles(workbook->worksheets()), (std::vector<std::string>{"Data/visible", "Gone/visible"}));
    EXPECT_EQ(workbook->sheet_names(), (std::vector<std::string>{"Data", "Gone"}));
    // The missing part is reported only when a cursor is made, and the error names both the part
    // and the sheet's title.
    EXPECT_EQ(error_text([&] { xlsx::RowCursor cursor(workbook->worksheets()[1]); }),
              "part xl/worksheets/sheet3.xml of sheet \"Gone\" is not in the package");
}

TEST(Workbook, DateSystem) {
    TempDir dir;
    for (const bool date1904 : {false, true}) {
        // The date-system flag given to one_sheet_book is read back unchanged for both values.
        const auto path = readertest::one_sheet_book(dir, kSheet, std::nullopt, std::nullopt, date1904);
        EXPECT_EQ(xlsx::Workbook::open(path, xlsx::Mode::Formulas)->date1904(), date1904);
    }
    WorkbookSpec spec;
    spec.sheets = {{"S", kSheet}};
    auto parts = workbook_parts(spec);
    // A workbookPr element inserted before <sheets> with date1904="true" is also read as the 1904
    // system.
    replace(parts, "xl/workbook.xml", "<sheets>", "<workbookPr date1904=\"true\"/><sheets>");
    write_zip(dir / "true.xlsx", parts);
    EXPECT_TRUE(xlsx::Workbook::open(dir / "true.xlsx", xlsx::Mode::CachedValues)->date1904());
}

TEST(Workbook, CloseReleasesThePackageAndStopsItsCursors) {
    TempDir dir;
    // Two rows, so the cursor still has one left to read when the workbook is closed.
    const auto path = readertest::one_sheet_book(dir, worksheet_xml(R"(<row r="1"><c><v>1</v></c></row><row r="2"><c><v>2</v></c></row>)"));
    auto workbook = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
    xlsx::RowCursor cursor(workbook->worksheets()[0]);
    ASSERT_TRUE(cursor.next());
    EXPECT_TRUE(workbook->is_open());
    // Closing twice raises nothing, and the state checked below is the same as after one close.
    workbook->close();
    workbook->close();
    EXPECT_FALSE(workbook->is_open());
    // A cursor made before close and one made after it both fail with the same message.
    EXPECT_EQ(error_text([&] { cursor.next(); }), "workbook is closed");
    EXPECT_EQ(error_text([&] { xlsx::RowCursor again(workbook->worksheets()[0]); }), "workbook is closed");
    // The file can be replaced once released.
    std::filesystem::remove(path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Workbook, CursorOutlivingItsWorkbookFailsCleanly) {
    TempDir dir;
    const auto path = readertest::one_sheet_book(dir, kSheet);
    auto workbook = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
    // The cursor is on the heap so it can outlive the workbook, which reset() destroys on the next
    // line.
    auto cursor = std::make_unique<xlsx::RowCursor>(workbook->worksheets()[0]);
    workbook.reset();
    // The surviving cursor reports the same error as a cursor after close().
    EXPECT_EQ(error_text([&] { cursor->next(); }), "workbook is closed");
}

// The formula opening of a file takes the tables of its value opening rather
// than reading and holding them again; what it yields is the same.
TEST(Workbook, AnOpeningOfTheSameFileLendsItsTables) {
    TempDir dir;
    std::vector<std::string> entries;
    // 2000 entries make the shared-strings part large, so reading it a second time shows in the
    // byte count.
    for (int i = 1; i <= 2000; ++i) entries.push_back("<t>" + noise_text(i) + "</t>");
    WorkbookSpec spec;
    // A1 takes shared entry 1999, the last one, whose text is noise_text(2000). B1 uses cell
    // format 1, id 14 from styles_xml({0, 14}), so 45000 reads as 2023-03-15. C1's formula comes
    // out as "=A1" in formula mode.
    spec.sheets = {{"S", worksheet_xml(R"(<row r="1"><c r="A1" t="s"><v>1999</v></c><c r="B1" s="1"><v>45000</v></c>)"
                                       R"(<c r="C1"><f>A1</f><v>1</v></c></row>)")}};
    spec.shared_strings = shared_strings_xml(entries);
    spec.styles = styles_xml({0, 14});
    const auto path = dir / "b.xlsx";
    // The file is stored without compression, so the bytes delivered by reads follow the sizes of
    // the parts.
    write_zip(path, workbook_parts(spec), Compression::Store);

    FailingReads reads;
    // Opens the file in formula mode, lending it the tables of `same_file` when that is given.
    // Returns the workbook together with the bytes read during that one opening.
    const auto formula_opening = [&](const xlsx::Workbook* same_file) {
        const uint64_t before = reads.delivered();
        auto workbook = xlsx::Workbook::open(path, xlsx::Mode::Formulas, same_file);
        return std::pair(std::move(workbook), reads.delivered() - before);
    };
    auto values = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
    auto [alone, alone_bytes] = formula_opening(nullptr);
    auto [lent, lent_bytes] = formula_opening(values.get());
    // The lent opening must read fewer bytes than the opening alone, by at least the whole
    // shared-strings text.
    EXPECT_GE(alone_bytes, lent_bytes + spec.shared_strings->size());
    EXPECT_EQ(lent->data().shared_strings.table, values->data().shared_strings.table);
    EXPECT_EQ(lent->data().styles.table, values->data().styles.table);
    // The opening alone holds tables of the same content, yet they compare unequal, so these
    // comparisons are of identity, not of content.
    EXPECT_NE(alone->data().shared_strings.table, values->data().shared_strings.table);

    // The lender may go first.
    values.reset();
    for (const auto* workbook : {alone.get(), lent.get()}) {
        xlsx::RowCursor cursor(workbook->worksheets().at(0));
        EXPECT_EQ(readertest::read_rows(cursor),
                  (Rows{"1 len=3: A=text:" + noise_text(2000) + " B=datetime:2023-03-15 00:00:00.000000 C=text:=A1"}));
    }
}

// An opening of a file that has changed since the lender's opening reads each
// table whose part is no longer the same entry.
TEST(Workbook, ATableWhosePartChangedIsReadAgain) {
    // A1 uses shared entry 0 and B1 uses cell format 0, so a change to either table shows in the
    // rows.
    const std::string sheet = worksheet_xml(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="0"><v>45000.5</v></c></row>)");
    struct Case {
        const char* what;
        std::optional<std::string> lender_shared, lender_styles, shared, styles;
    };
    const Case cases[] = {
        {"other text of the same length", shared_strings_xml({"<t>old</t>"}), std::nullopt,
         shared_strings_xml({"<t>new</t>"}), std::nullopt},
        {"a table the lender has not", std::nullopt, std::nullopt, shared_strings_xml({"<t>new</t>"}), std::nullopt},
        {"other formats of the same length", shared_strings_xml({"<t>same</t>"}), styles_xml({14}),
         shared_strings_xml({"<t>same</t>"}), styles_xml({46})},
        {"formats the lender has not", shared_strings_xml({"<t>same</t>"}), std::nullopt,
         shared_strings_xml({"<t>same</t>"}), styles_xml({14})},
    };
    // The rows of a formula opening of `path` on its own, or the error that stops them.
    const auto rows_alone = [](const std::filesystem::path& path) {
        // When reading fails, returns the error text as a single row, so a case can be compared
        // whether it succeeds or fails.
        try {
            return readertest::sheet_rows(path, xlsx::Mode::Formulas);
        } catch (const xlsx::Error& error) {
            return Rows{error.what()};
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto lender_path = readertest::one_sheet_book(dir, sheet, c.lender_shared, c.lender_styles, false, "a.xlsx");
        const auto path = readertest::one_sheet_book(dir, sheet, c.shared, c.styles, false, "b.xlsx");
        auto lender = xlsx::Workbook::open(lender_path, xlsx::Mode::CachedValues);
        // The lender is a different file. The rows must match b.xlsx read alone and must differ
        // from a.xlsx read alone.
        auto workbook = xlsx::Workbook::open(path, xlsx::Mode::Formulas, lender.get());
        xlsx::RowCursor cursor(workbook->worksheets().at(0));
        const Rows rows = readertest::read_rows(cursor);
        EXPECT_EQ(rows, rows_alone(path));
        EXPECT_NE(rows, rows_alone(lender_path));
    }
}

}  // namespace
