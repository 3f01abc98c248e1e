// The workbook: sheet lists, states, lookup by title, the date system, closing.

#include <gtest/gtest.h>

#include "reader_test_util.h"

using namespace testsupport;
using readertest::error_text;

namespace {

const std::string kSheet = worksheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");

void replace(std::vector<Part>& parts, const std::string& part, const std::string& from, const std::string& to) {
    for (auto& [name, content] : parts) {
        if (name != part) continue;
        const size_t at = content.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        content.replace(at, from.size(), to);
    }
}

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
    EXPECT_EQ(titles(workbook->worksheets()),
              (std::vector<std::string>{"First/visible", "Hidden/hidden", "Secret/veryHidden", "Shown/visible"}));
    EXPECT_EQ(workbook->sheet_names(), (std::vector<std::string>{"First", "Chart", "Hidden", "Secret", "Shown"}));
    const xlsx::Sheet& chart = workbook->find_by_title("Chart");
    EXPECT_EQ(chart.kind(), xlsx::SheetKind::Chartsheet);
    EXPECT_EQ(chart.part_name(), "xl/chartsheets/sheet2.xml");
    EXPECT_EQ(&chart.workbook(), workbook.get());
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
    spec.sheets = {{"Twin", chartsheet_xml(), "", true}, {"Twin", kSheet}, {"Case", kSheet}};
    write_workbook(dir / "b.xlsx", spec);
    auto workbook = xlsx::Workbook::open(dir / "b.xlsx", xlsx::Mode::CachedValues);
    EXPECT_EQ(workbook->find_by_title("Twin").kind(), xlsx::SheetKind::Worksheet);
    EXPECT_EQ(&workbook->find_by_title("Case"), &workbook->worksheets()[1]);
    EXPECT_EQ(error_text([&] { workbook->find_by_title("case"); }), "no sheet titled \"case\"");
    EXPECT_EQ(error_text([&] { workbook->find_by_title("Twin "); }), "no sheet titled \"Twin \"");
}

TEST(Workbook, MacroSheetsAreNoSheetsAndASheetWithoutAPartFailsWhenRead) {
    TempDir dir;
    WorkbookSpec spec;
    spec.sheets = {{"Data", kSheet}, {"Macro1", kSheet}, {"Gone", kSheet}, {"Dialog1", kSheet}};
    auto parts = workbook_parts(spec);
    const std::string rels = "xl/_rels/workbook.xml.rels";
    replace(parts, rels, "worksheet\" Target=\"worksheets/sheet2.xml", "macrosheet\" Target=\"worksheets/sheet2.xml");
    replace(parts, rels, "worksheet\" Target=\"worksheets/sheet4.xml", "dialogsheet\" Target=\"worksheets/sheet4.xml");
    std::erase_if(parts, [](const Part& part) { return part.first == "xl/worksheets/sheet3.xml"; });
    write_zip(dir / "b.xlsm", parts);
    auto workbook = xlsx::Workbook::open(dir / "b.xlsm", xlsx::Mode::CachedValues);
    EXPECT_EQ(titles(workbook->worksheets()), (std::vector<std::string>{"Data/visible", "Gone/visible"}));
    EXPECT_EQ(workbook->sheet_names(), (std::vector<std::string>{"Data", "Gone"}));
    EXPECT_EQ(error_text([&] { xlsx::RowCursor cursor(workbook->worksheets()[1]); }),
              "part xl/worksheets/sheet3.xml of sheet \"Gone\" is not in the package");
}

TEST(Workbook, DateSystem) {
    TempDir dir;
    for (const bool date1904 : {false, true}) {
        const auto path = readertest::one_sheet_book(dir, kSheet, std::nullopt, std::nullopt, date1904);
        EXPECT_EQ(xlsx::Workbook::open(path, xlsx::Mode::Formulas)->date1904(), date1904);
    }
    WorkbookSpec spec;
    spec.sheets = {{"S", kSheet}};
    auto parts = workbook_parts(spec);
    replace(parts, "xl/workbook.xml", "<sheets>", "<workbookPr date1904=\"true\"/><sheets>");
    write_zip(dir / "true.xlsx", parts);
    EXPECT_TRUE(xlsx::Workbook::open(dir / "true.xlsx", xlsx::Mode::CachedValues)->date1904());
}

TEST(Workbook, CloseReleasesThePackageAndStopsItsCursors) {
    TempDir dir;
    const auto path = readertest::one_sheet_book(dir, worksheet_xml(R"(<row r="1"><c><v>1</v></c></row><row r="2"><c><v>2</v></c></row>)"));
    auto workbook = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
    xlsx::RowCursor cursor(workbook->worksheets()[0]);
    ASSERT_TRUE(cursor.next());
    EXPECT_TRUE(workbook->is_open());
    workbook->close();
    workbook->close();
    EXPECT_FALSE(workbook->is_open());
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
    auto cursor = std::make_unique<xlsx::RowCursor>(workbook->worksheets()[0]);
    workbook.reset();
    EXPECT_EQ(error_text([&] { cursor->next(); }), "workbook is closed");
}

}  // namespace
