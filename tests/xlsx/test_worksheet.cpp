// Cached-value mode: what each stored cell yields, how rows are iterated, and the errors of a sheet.

#include <gtest/gtest.h>

#include "reader_test_util.h"
#include "row_pieces.h"

using namespace testsupport;
using readertest::damaged_stored_book;
using readertest::error_text;
using readertest::one_sheet_book;
using readertest::paired_rows;
using readertest::sheet_rows;
using Rows = std::vector<std::string>;

namespace {

// Shared-string entries referred to by index in the cases below, so their order matters. For
// example, index 1 joins its two runs into "abcd", and indices 3 and 4 show that phonetic runs are
// left out of the text.
const std::vector<std::string> kSharedText = {
    "<t>plain</t>",
    R"(<r><t>ab</t></r><r><rPr><b/><sz val="11"/></rPr><t>cd</t></r>)",
    "<t>tval</t><r><t>r1</t></r><r><t>r2</t></r>",
    R"(<r><t>課きく</t></r><rPh sb="0" eb="1"><r><t>カ</t></r></rPh><phoneticPr fontId="1"/>)",
    R"(<t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh>)",
    "<t>a_x005F_x000D_b x005F_</t>",
    "<t>a_x000D_b\nline 2</t>",
    "<t/>",
    R"(<t xml:space="preserve"> sp </t>)",
    "<r><t>x005F_</t></r><r><t>run</t></r>",
};

// Cell formats: 0 General, 1 mm-dd-yy, 2 [h]:mm:ss, 3 custom yyyy-mm-dd, 4 id 31 (no code),
// 5 h:mm, 6 id 15 declared as "0.00", 7 mmss.0.
std::string test_styles() {
    // Maps each cell format index to a number format id. Custom id 164 is yyyy-mm-dd. Id 15,
    // otherwise a date, is redeclared as "0.00", which makes cell format 6 plain in the tests
    // below.
    return styles_xml({0, 14, 46, 164, 31, 20, 15, 47}, {{164, "yyyy-mm-dd"}, {15, "0.00"}});
}

// One cell. Its attributes are pasted into the c start tag after r, content becomes its body, and
// expected is the rendering after "A=".
struct ValueCase {
    const char* attributes;  // of the c element, besides r
    const char* content;
    const char* expected;    // "" for absent
};

// One row per case, each case's cell in column A.
Rows read_cases(const std::vector<ValueCase>& cases, bool date1904 = false) {
    // Case i goes to row i + 1, column A, in a fresh book that has kSharedText and test_styles.
    std::string data;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string row = std::to_string(i + 1);
        data += "<row r=\"" + row + "\"><c r=\"A" + row + "\" " + cases[i].attributes + ">" + cases[i].content +
                "</c></row>";
    }
    TempDir dir;
    return sheet_rows(one_sheet_book(dir, worksheet_xml(data), shared_strings_xml(kSharedText), test_styles(), date1904));
}

void expect_cases(const std::vector<ValueCase>& cases, bool date1904 = false) {
    const Rows rows = read_cases(cases, date1904);
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string row = std::to_string(i + 1);
        // An empty expected still gives "len=1", because a c element at A makes the row one column
        // long even when it has no value.
        const std::string expected = *cases[i].expected ? row + " len=1: A=" + cases[i].expected : row + " len=1:";
        EXPECT_EQ(rows[i], expected) << cases[i].attributes << " " << cases[i].content;
    }
}

// With t="d" the ISO text decides whether the result is a datetime, date, time or duration. Inline
// text takes is over v and keeps CDATA literally. An unknown type yields its raw text with
// entities decoded.
TEST(CellValues, EachTypeCode) {
    // Numbers without a type allow whitespace, a sign and leading zeros. A 23-digit integer stays
    // an int, "100.0" stays a real and 1e999 becomes inf. An empty v, or a formula without a
    // cached value, gives an absent cell. A boolean is true for any nonzero integer.
    expect_cases({
        {"", "<v>42</v>", "int:42"},
        {"t=\"n\"", "<v>1.5</v>", "real:1.5"},
        {"", "<v> -007 </v>", "int:-7"},
        {"", "<v>+5</v>", "int:5"},
        {"", "<v>-0</v>", "int:0"},
        {"", "<v>12345678901234567890123</v>", "int:12345678901234567890123"},
        {"", "<v>1E-05</v>", "real:1.0000000000000001e-05"},
        {"", "<v>100.0</v>", "real:100"},
        {"", "<v>1e999</v>", "real:inf"},
        {"", "<v></v>", ""},
        {"s=\"0\"", "", ""},
        {"t=\"s\"", "<v>0</v>", "text:plain"},
        {"t=\"s\"", "<v> 1 </v>", "text:abcd"},
        {"t=\"str\"", "<v>formula text</v>", "text:formula text"},
        {"t=\"str\"", "<f>A1&amp;\"\"</f><v></v>", ""},
        {"", "<f>SUM(B1:B3)</f>", ""},
        {"t=\"b\"", "<v>1</v>", "bool:true"},
        {"t=\"b\"", "<v>0</v>", "bool:false"},
        {"t=\"b\"", "<v>-0</v>", "bool:false"},
        {"t=\"b\"", "<v>2</v>", "bool:true"},
        {"t=\"e\"", "<v>#DIV/0!</v>", "text:#DIV/0!"},
        {"t=\"e\"", "<v>#N/A</v>", "text:#N/A"},
        {"t=\"d\"", "<v>2024-01-02T03:04:05</v>", "datetime:2024-01-02 03:04:05.000000"},
        {"t=\"d\"", "<v>2024-01-02</v>", "date:2024-01-02"},
        {"t=\"d\"", "<v>12:30:00</v>", "time:12:30:00.000000"},
        {"t=\"d\"", "<v>PT30M</v>", "duration:0d 1800s 0us"},
        {"t=\"inlineStr\"", "<is><t>inline</t></is>", "text:inline"},
        {"t=\"inlineStr\"", "<is><r><t>a</t></r><r><rPr><i/></rPr><t>b</t></r><rPh><t>x</t></rPh></is>", "text:ab"},
        {"t=\"inlineStr\"", "<v>stored</v><is><t>x005F_kept</t></is>", "text:x005F_kept"},
        {"t=\"inlineStr\"", "<v>stored</v>", ""},
        {"t=\"inlineStr\"", "<is/>", "text:"},
        {"t=\"inlineStr\"", "<is><t><![CDATA[<b>&amp;</b>]]></t></is>", "text:<b>&amp;</b>"},
        {"t=\"future\"", "<v>raw &amp; kept</v>", "text:raw & kept"},
        {"t=\"str\"", "<v>a&#10;b</v>", "text:a\nb"},
    });
}

TEST(CellValues, SharedTextWithRunsPhoneticRunsAndEscapes) {
    std::vector<ValueCase> cases;
    const char* expected[] = {"text:plain", "text:abcd", "text:tvalr1r2", "text:課きく", "text:漢字",
                              "text:a_x000D_b ", "text:a_x000D_b\nline 2", "text:", "text: sp ", "text:run"};
    std::vector<std::string> contents;
    // contents is filled by a loop of its own before any c_str() is taken, because growing the
    // vector can move its strings and leave earlier pointers dangling.
    for (size_t i = 0; i < kSharedText.size(); ++i) contents.push_back("<v>" + std::to_string(i) + "</v>");
    for (size_t i = 0; i < kSharedText.size(); ++i) cases.push_back({"t=\"s\"", contents[i].c_str(), expected[i]});
    expect_cases(cases);
}

TEST(CellValues, NumbersInDateFormats) {
    // Cell format 1 (id 14) counts days with 1 as 1900-01-01: 367 is 1901-01-01, and .5 adds noon.
    // 60 and 61 give Feb 28 and Mar 1, so no 29 February 1900 is produced. Time-only formats
    // (h:mm, mmss.0) give a time, and [h]:mm:ss gives days plus seconds, 1.5 being 1d 43200s.
    // Out-of-range serials become the text #VALUE!, and text cells ignore the format.
    expect_cases({
        {"s=\"1\"", "<v>367</v>", "datetime:1901-01-01 00:00:00.000000"},
        {"s=\"1\"", "<v>367.5</v>", "datetime:1901-01-01 12:00:00.000000"},
        {"s=\"1\"", "<v>60</v>", "datetime:1900-02-28 00:00:00.000000"},
        {"s=\"1\"", "<v>61</v>", "datetime:1900-03-01 00:00:00.000000"},
        {"s=\"5\"", "<v>0.75</v>", "time:18:00:00.000000"},
        {"s=\"2\"", "<v>1.5</v>", "duration:1d 43200s 0us"},
        {"s=\"3\"", "<v>45658</v>", "datetime:2025-01-01 00:00:00.000000"},
        {"s=\"7\"", "<v>0.5</v>", "time:12:00:00.000000"},
        {"s=\"4\"", "<v>45658</v>", "int:45658"},
        {"s=\"6\"", "<v>45658</v>", "int:45658"},
        {"s=\"0\"", "<v>45658</v>", "int:45658"},
        {"s=\"\"", "<v>45658</v>", "int:45658"},
        {"s=\"99\"", "<v>45658</v>", "int:45658"},
        {"s=\"x\"", "<v>45658</v>", "int:45658"},
        {"s=\"1\"", "<v>3000000</v>", "text:#VALUE!"},
        {"s=\"1\"", "<v>-700000</v>", "text:#VALUE!"},
        {"s=\"1\"", "<v>12345678901234567890123</v>", "text:#VALUE!"},
        {"s=\"2\"", "<v>1e10</v>", "text:#VALUE!"},
        {"s=\"1\"", "<v>1e400</v>", "text:#VALUE!"},
        {"s=\"1\" t=\"s\"", "<v>0</v>", "text:plain"},
        {"s=\"1\" t=\"str\"", "<v>367</v>", "text:367"},
    });
}

TEST(CellValues, The1904DateSystem) {
    // In the 1904 system serial 1 is 1904-01-02. A 0 in a date format comes out as a time of day,
    // and durations count the same as in the 1900 system.
    expect_cases({{"s=\"1\"", "<v>1</v>", "datetime:1904-01-02 00:00:00.000000"},
                  {"s=\"1\"", "<v>0</v>", "time:00:00:00.000000"},
                  {"s=\"2\"", "<v>1</v>", "duration:1d 0s 0us"}},
                 true);
}

TEST(CellValues, AMissingStyleMeansTheFirstCellFormat) {
    TempDir dir;
    // A1 has no s attribute and takes cell format 0, here id 14. B1's empty s is unusable and
    // gives a plain int.
    const auto path = one_sheet_book(dir, worksheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" s=""><v>1</v></c></row>)"),
                                     std::nullopt, styles_xml({14}));
    EXPECT_EQ(sheet_rows(path), Rows{"1 len=2: A=datetime:1900-01-01 00:00:00.000000 B=int:1"});
    // Without a stylesheet there are no date formats.
    const auto plain = one_sheet_book(dir, worksheet_xml(R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)"),
                                      std::nullopt, std::nullopt, false, "plain.xlsx");
    EXPECT_EQ(sheet_rows(plain), Rows{"1 len=1: A=int:1"});
}

// Builds a one-sheet book with neither shared strings nor styles, with `dimension` passed on as
// the sheet's used range.
Rows rows_of(const std::string& sheet_data, const std::string& dimension = {}) {
    TempDir dir;
    return sheet_rows(one_sheet_book(dir, worksheet_xml(sheet_data, dimension)));
}

TEST(RowIteration, WithAndWithoutTheDeclaredUsedRange) {
    const std::string c5 = R"(<row r="5"><c r="C5"><v>1</v></c></row>)";
    // With a used range, every row up to its last row is yielded and padded to its last column (C,
    // so len=3). Without one, missing rows have length 0 and a row is as long as its last cell.
    EXPECT_EQ(rows_of(c5, "C5"), (Rows{"1 len=3:", "2 len=3:", "3 len=3:", "4 len=3:", "5 len=3: C=int:1"}));
    EXPECT_EQ(rows_of(c5, "A1:C5"), rows_of(c5, "C5"));
    EXPECT_EQ(rows_of(c5), (Rows{"1 len=0:", "2 len=0:", "3 len=0:", "4 len=0:", "5 len=3: C=int:1"}));

    // Cells and rows beyond the declared range are never seen; the rows up to its end still are.
    EXPECT_EQ(rows_of(R"(<row r="10"><c r="E10"><v>1</v></c></row>)", "A1:B2"), (Rows{"1 len=2:", "2 len=2:"}));
    EXPECT_EQ(rows_of(R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c></row><row r="5"><c r="A5"><v>5</v></c></row>)",
                      "A1:B3"),
              (Rows{"1 len=2: A=int:1", "2 len=2:", "3 len=2:"}));
    // When the rows end first, nothing more comes.
    EXPECT_EQ(rows_of(R"(<row r="2"><c r="B2"><v>1</v></c></row>)", "A1:B10"), (Rows{"1 len=2:", "2 len=2: B=int:1"}));
    // A one-cell range is its last row and column.
    EXPECT_EQ(rows_of(R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row><row r="2"><c r="A2"><v>3</v></c></row>)",
                      "A1"),
              (Rows{"1 len=1: A=int:1"}));
    // Only the range's last row and column matter.
    EXPECT_EQ(rows_of(R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "B2:C1"), (Rows{"1 len=3: A=int:1"}));
    // An empty sheet with a used range yields no rows at all.
    EXPECT_EQ(rows_of("", "A1"), Rows{});
}

TEST(RowIteration, A1AndC1000WithoutUsedRange) {
    // The gap between rows 1 and 1000 is filled with 998 empty rows.
    const Rows rows = rows_of(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1000"><c r="C1000"><v>2</v></c></row>)");
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows[0], "1 len=1: A=int:1");
    EXPECT_EQ(rows[1], "2 len=0:");
    EXPECT_EQ(rows[998], "999 len=0:");
    EXPECT_EQ(rows[999], "1000 len=3: C=int:2");
}

TEST(RowIteration, OutOfOrderRowsAreSkippedWithTheirCells) {
    // A row numbered at or below the last row seen is skipped unread, so row 2's unparsable value
    // raises no error. A row without r follows the previous one, giving 4. The empty rows 6 and 7
    // still count, and row 5 is filled in.
    const std::string data =
        R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
        R"(<row r="3"><c r="A3"><v>3</v></c></row>)"
        R"(<row r="2"><c r="A2"><v>not even a number</v></c></row>)"
        R"(<row r="3"><c r="A3"><v>33</v></c></row>)"
        R"(<row><c r="A4"><v>4</v></c></row>)"
        R"(<row r="6"></row><row/>)";
    EXPECT_EQ(rows_of(data), (Rows{"1 len=1: A=int:1", "2 len=0:", "3 len=1: A=int:3", "4 len=1: A=int:4",
                                   "5 len=0:", "6 len=0:", "7 len=0:"}));
    // With a used range the same rows come, each padded to column B.
    EXPECT_EQ(rows_of(data, "A1:B7"), (Rows{"1 len=2: A=int:1", "2 len=2:", "3 len=2: A=int:3", "4 len=2: A=int:4",
                                            "5 len=2:", "6 len=2:", "7 len=2:"}));
}

TEST(RowIteration, CellPlacement) {
    // Cells without a reference take the next position; a reference's row part is not used.
    EXPECT_EQ(rows_of(R"(<row r="1"><c><v>1</v></c><c><v>2</v></c><c r="E7"><v>5</v></c><c><v>6</v></c></row>)"),
              Rows{"1 len=6: A=int:1 B=int:2 E=int:5 F=int:6"});
    // A later element at one column replaces an earlier one; lower case and "$" are read.
    EXPECT_EQ(rows_of(R"(<row r="1"><c r="b1"><v>1</v></c><c r="$B$1"><v>2</v></c><c r="$c1"><v>3</v></c></row>)"),
              Rows{"1 len=3: B=int:2 C=int:3"});
    // Out of order: the row is as long as its last element's column.
    const std::string unordered = R"(<row r="1"><c r="C1"><v>3</v></c><c r="A1"><v>1</v></c></row>)";
    EXPECT_EQ(rows_of(unordered), Rows{"1 len=1: A=int:1"});
    // With a used range reaching D the row is four long, so C1, read before A1, is kept.
    EXPECT_EQ(rows_of(unordered, "A1:D1"), Rows{"1 len=4: A=int:1 C=int:3"});
    const std::string replaced = R"(<row r="1"><c r="B1"><v>2</v></c><c r="A1"><v>1</v></c><c r="B1"></c></row>)";
    // The empty B1 element replaces the earlier B1 that held 2, so B shows nothing.
    EXPECT_EQ(rows_of(replaced, "A1:B1"), Rows{"1 len=2: A=int:1"});
    // A cell beyond the row's length is dropped without being read.
    EXPECT_EQ(rows_of(R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>bad</v></c></row>)", "A1:B1"),
              Rows{"1 len=2: A=int:1"});
}

// A reader that stops before the last row has the rest of the part checked
// against the package's CRC, as the end of the rows has it checked.
TEST(RowIteration, FinishingEarlyChecksTheRestOfThePart) {
    TempDir dir;
    const std::string xml = worksheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>)"
                                          R"(<row r="3"><c r="A3"><v>3</v></c></row>)");
    const auto sound = damaged_stored_book(dir, xml, "", "", "sound.xlsx");
    // The damaged book alters the text of row 3 in the stored part, past the first row. Only
    // reading the rest of the part can find the CRC mismatch.
    const auto damaged = damaged_stored_book(dir, xml, "<v>3</v>", "<v>4</v>", "damaged.xlsx");
    const std::string kCrcError = "cannot read xl/worksheets/sheet1.xml: CRC error";
    for (const auto& [path, error] : {std::pair{sound, std::string()}, std::pair{damaged, kCrcError}}) {
        SCOPED_TRACE(path.filename().string());
        const auto workbook = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
        {
            xlsx::RowCursor cursor(workbook->worksheets().at(0));
            ASSERT_TRUE(cursor.next());
            // For the sound book finish() raises nothing and the cursor then has no more rows. For
            // the damaged book finish() raises the CRC error.
            EXPECT_EQ(error_text([&] { cursor.finish(); }), error);
            if (error.empty()) {
                EXPECT_FALSE(cursor.next());
            }
        }
        // A second cursor read to the end meets the same error, or none for the sound book.
        xlsx::RowCursor whole(workbook->worksheets().at(0));
        EXPECT_EQ(error_text([&] {
                      while (whole.next()) {
                      }
                  }),
                  error);
    }
}

TEST(RowIteration, PrefixesAndForeignElements) {
    // Elements count by namespace, not by prefix. The sheetData in urn:other is ignored with its
    // row 9, and so are B1's o:c and C1's o:v, so C1 has no value. Row 2 binds the namespace as
    // its default and is read. Both rows are three long from the used range.
    const std::string sheet =
        R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:o="urn:other">)"
        R"(<x:dimension ref="A1:C2"/><o:sheetData><x:row r="9"/></o:sheetData><x:sheetData>)"
        R"(<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c><o:c r="B1"><x:v>2</x:v></o:c><x:c r="C1"><o:v>3</o:v></x:c></x:row>)"
        R"(<row r="2" xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="A2"><v>4</v></c></row>)"
        R"(</x:sheetData></x:worksheet>)";
    TempDir dir;
    EXPECT_EQ(sheet_rows(one_sheet_book(dir, sheet)), (Rows{"1 len=3: A=int:1", "2 len=3: A=int:4"}));
}

TEST(SheetErrors, EachNamesWhatAndWhere) {
    // Each message quotes the bad text, cut to its first 40 characters plus "..." when longer. It
    // names the part together with the cell, or with the row for reference errors.
    const std::string long_text(100, '7');
    const std::pair<std::string, std::string> cases[] = {
        {R"(<row r="3"><c r="B3"><v>abc</v></c></row>)",
         R"(number does not parse: "abc" in xl/worksheets/sheet1.xml, cell B3)"},
        {R"(<row r="1"><c r="A1"><v>1.2.3</v></c></row>)",
         R"(number does not parse: "1.2.3" in xl/worksheets/sheet1.xml, cell A1)"},
        {R"(<row r="1"><c r="A1"><v>)" + long_text + "x</v></c></row>",
         R"(number does not parse: ")" + std::string(40, '7') + R"(..." in xl/worksheets/sheet1.xml, cell A1)"},
        {R"(<row r="1"><c r="A1" t="s"><v>3</v></c></row>)",
         R"(shared text index out of range (3 entries): "3" in xl/worksheets/sheet1.xml, cell A1)"},
        {R"(<row r="1"><c r="A1" t="s"><v>-1</v></c></row>)",
         R"(shared text index is not a non-negative integer: "-1" in xl/worksheets/sheet1.xml, cell A1)"},
        {R"(<row r="1"><c r="A1" t="s"><v>1.0</v></c></row>)",
         R"(shared text index is not a non-negative integer: "1.0" in xl/worksheets/sheet1.xml, cell A1)"},
        {R"(<row r="1"><c r="A1" t="b"><v>yes</v></c></row>)",
         R"(boolean is not an integer: "yes" in xl/worksheets/sheet1.xml, cell A1)"},
        {R"(<row r="1"><c r="A1" t="b"><v>1.0</v></c></row>)",
         R"(boolean is not an integer: "1.0" in xl/worksheets/sheet1.xml, cell A1)"},
        {R"(<row r="1"><c r="A1" t="d"><v>yesterday</v></c></row>)",
         R"(bad ISO 8601 date: "yesterday" in xl/worksheets/sheet1.xml, cell A1)"},
        {R"(<row r="1"><c r="A1" t="d"><v>2023-02-29</v></c></row>)",
         R"(bad ISO 8601 date: "2023-02-29" in xl/worksheets/sheet1.xml, cell A1)"},
        {R"(<row r="1"><c r="ZZZZZZ1"><v>1</v></c></row>)",
         R"(invalid cell reference "ZZZZZZ1" in xl/worksheets/sheet1.xml, row 1)"},
        {R"(<row r="1"><c r="A0"><v>1</v></c></row>)",
         R"(invalid cell reference "A0" in xl/worksheets/sheet1.xml, row 1)"},
        {R"(<row r="99999999999"><c r="A1"><v>1</v></c></row>)",
         R"(invalid row number "99999999999" in xl/worksheets/sheet1.xml)"},
        {R"(<row r="1048577"/>)", R"(invalid row number "1048577" in xl/worksheets/sheet1.xml)"},
        {R"(<row r="0"/>)", R"(invalid row number "0" in xl/worksheets/sheet1.xml)"},
        {R"(<row r="1048576"/><row/>)", "row after row 1048576 in xl/worksheets/sheet1.xml"},
        {R"(<row r="2"><c r="XFD2"/><c/></row>)", "cell after column XFD in xl/worksheets/sheet1.xml, row 2"},
    };
    TempDir dir;
    int n = 0;
    for (const auto& [data, expected] : cases) {
        // The shared table holds three entries, so index 3 is out of range. Each case gets its own
        // file name.
        const auto path = one_sheet_book(dir, worksheet_xml(data), shared_strings_xml({"<t>a</t>", "<t>b</t>", "<t>c</t>"}),
                                         std::nullopt, false, std::to_string(++n) + ".xlsx");
        EXPECT_EQ(error_text([&] { sheet_rows(path); }), expected) << data;
    }
}

TEST(SheetErrors, AbsurdUsedRangeAndOversizedRows) {
    // A used range past the last column or the last row fails at once, even when there are no
    // rows.
    EXPECT_EQ(error_text([] { rows_of("", "A1:ZZZZZZ9"); }),
              R"(invalid used range "A1:ZZZZZZ9" in xl/worksheets/sheet1.xml)");
    EXPECT_EQ(error_text([] { rows_of("", "A1:B99999999999"); }),
              R"(invalid used range "A1:B99999999999" in xl/worksheets/sheet1.xml)");
    std::string crowded = R"(<row r="1">)";
    // i runs from 0 to 16384, giving 16385 elements all at A1, so the limit counts elements, not
    // distinct columns.
    for (int i = 0; i <= 16384; ++i) crowded += R"(<c r="A1"/>)";
    crowded += "</row>";
    EXPECT_EQ(error_text([&] { rows_of(crowded); }), "row 1 of xl/worksheets/sheet1.xml has more than 16384 cells");
}

TEST(SheetErrors, OneCellsTextIsCappedAt64MiB) {
    // One byte over 64 MiB of text in a single cell.
    const std::string data = R"(<row r="1"><c r="B1" t="str"><v>)" + std::string((64u << 20) + 1, 'x') + "</v></c></row>";
    EXPECT_EQ(error_text([&] { rows_of(data); }), "text longer than 64 MiB in xl/worksheets/sheet1.xml, cell B1");
}

// A cell element of row 1 with a stored text.
std::string text_cell(const char* column, const char* text) {
    // For example, text_cell("B", "x") gives <c r="B1" t="str"><v>x</v></c>.
    return std::string("<c r=\"") + column + "1\" t=\"str\"><v>" + text + "</v></c>";
}

// How a case's sheet is read.
enum class Reading { Values, Formulas, PairedInOnePart };

// One case whose expected rows must come out the same whether the rows are read whole or in
// pieces.
struct PieceCase {
    const char* name;
    std::string sheet_data;
    std::string dimension;
    size_t piece_bytes;  // what the cells held make a piece
    Reading reading;
    Rows expected;
};

// `continued`, when given, receives the count reported by sheet_rows or paired_rows. The tests
// below expect 0 for a whole read and more than 0 in pieces.
std::vector<std::string> read_as(const std::filesystem::path& path, Reading reading, int* continued = nullptr) {
    switch (reading) {
        case Reading::Values: return sheet_rows(path, xlsx::Mode::CachedValues, continued);
        case Reading::Formulas: return sheet_rows(path, xlsx::Mode::Formulas, continued);
        // PairedInOnePart reads one file as both the value sheet and the formula sheet.
        default: return paired_rows(path, path, continued);
    }
}

// A row whose cells pass the piece size comes in pieces, and they hold the
// cells of the whole row: sorted, a later element replacing an earlier one,
// cells beyond the declared used range or the row's length dropped.
TEST(RowPieces, ARowInPiecesHoldsTheCellsOfTheWholeRow) {
    // In the shared-anchor case, X1 at A1 with ref A1:B2 becomes Y1 at B1, X2 at A2 and Y2 at B2,
    // even though the anchor's piece is handed out first.
    const PieceCase cases[] = {
        {"each kind of cell",
         R"(<row r="1">)" + text_cell("A", "aa") + R"(<c r="B1"><v>5</v></c><c r="C1" t="inlineStr"><is><t>cc</t></is></c>)"
             R"(<c r="D1" t="s"><v>0</v></c><c r="E1" t="b"><v>1</v></c></row>)"
             R"(<row r="2"><c r="A2" t="str"><v>x</v></c></row>)",
         "", 1, Reading::Values, {"1 len=5: A=text:aa B=int:5 C=text:cc D=text:shared E=bool:true", "2 len=1: A=text:x"}},
        {"out of order and without references within a piece",
         R"(<row r="1">)" + text_cell("C", "ccc") + text_cell("A", "aaa") + R"(<c r="E1"><v>5</v></c><c><v>6</v></c></row>)",
         "", 6, Reading::Values, {"1 len=6: A=text:aaa C=text:ccc E=int:5 F=int:6"}},
        {"a later element replaces an earlier one within a piece",
         R"(<row r="1">)" + text_cell("B", "old") + R"(<c r="A1"><v>1</v></c>)" + text_cell("B", "newer") +
             R"(<c r="C1"><v>3</v></c></row>)",
         "", 8, Reading::Values, {"1 len=3: A=int:1 B=text:newer C=int:3"}},
        {"an empty element after a piece, last or not",
         R"(<row r="1">)" + text_cell("A", "a") + R"(<c r="B1" s="0"/></row>)"
             R"(<row r="2"><c r="A2" t="str"><v>a</v></c><c r="B2"/><c r="C2"><v>3</v></c></row>)",
         "", 1, Reading::Values, {"1 len=2: A=text:a", "2 len=3: A=text:a C=int:3"}},
        {"cells and rows beyond the declared used range",
         R"(<row r="1">)" + text_cell("A", "a") + text_cell("B", "b") + text_cell("D", "d") + text_cell("E", "e") +
             R"(</row><row r="3"><c r="A3" t="str"><v>z</v></c></row>)",
         "A1:C2", 1, Reading::Values, {"1 len=3: A=text:a B=text:b", "2 len=3:"}},
        {"missing rows before a row in pieces, a row in pieces skipped",
         R"(<row r="1"><c r="A1" t="str"><v>a</v></c></row>)"
             R"(<row r="3"><c r="A3" t="str"><v>a3</v></c><c r="B3" t="str"><v>b3</v></c></row>)"
             R"(<row r="2"><c r="A2" t="str"><v>x</v></c><c r="B2" t="str"><v>y</v></c></row>)"
             R"(<row r="5"><c r="A5" t="str"><v>p</v></c><c r="B5" t="str"><v>q</v></c></row>)",
         "", 1, Reading::Values,
         {"1 len=1: A=text:a", "2 len=0:", "3 len=2: A=text:a3 B=text:b3", "4 len=0:", "5 len=2: A=text:p B=text:q"}},
        {"formulas and their shared anchors",
         R"(<row r="1"><c r="A1"><f t="shared" ref="A1:B2" si="0">X1</f><v>1</v></c><c r="B1"><f t="shared" si="0"/><v>2</v></c>)"
             R"(<c r="C1"><f t="array" ref="C1">A1:B1</f></c></row>)"
             R"(<row r="2"><c r="A2"><f t="shared" si="0"/></c><c r="B2"><f t="shared" si="0"/><v>4</v></c></row>)",
         "", 1, Reading::Formulas,
         {"1 len=3: A=text:=X1 B=text:=Y1 C=array:A1:B1", "2 len=2: A=text:=X2 B=text:=Y2"}},
        {"formulas where a cached value is absent, in one pass",
         R"(<row r="1"><c r="A1"><f t="shared" ref="A1:C1" si="0">X1</f><v>1</v></c><c r="B1"><f t="shared" si="0"/></c>)"
             R"(<c r="C1"><f t="shared" si="0"/><v>3</v></c><c r="D1"><f>SUM(A1:C1)</f></c></row>)",
         "", 1, Reading::PairedInOnePart,
         {"1 len=4: A=int:1 B=absent f=text:=Y1 C=int:3 D=absent f=text:=SUM(A1:C1)"}},
    };
    TempDir dir;
    int n = 0;
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = one_sheet_book(dir, worksheet_xml(c.sheet_data, c.dimension),
                                         shared_strings_xml({"<t>shared</t>"}), std::nullopt, false,
                                         std::to_string(++n) + ".xlsx");
        // The whole read must need no continuation. ScopedRowPieces then sets the piece size until
        // the end of this loop pass, and the same rows must come with at least one continuation.
        int continued = 0;
        EXPECT_EQ(read_as(path, c.reading, &continued), c.expected) << "whole";
        EXPECT_EQ(continued, 0);
        ScopedRowPieces pieces(c.piece_bytes);
        EXPECT_EQ(read_as(path, c.reading, &continued), c.expected) << "in pieces";
        EXPECT_GT(continued, 0);
    }
}

// A cell element that would replace or come between cells already handed out
// in a piece is refused; the same row read whole is not.
TEST(RowPieces, ACellBeforeTheLastColumnHandedOutIsRefused) {
    // Read whole, a row is sorted and a later element wins. Read in pieces, a cell at or before
    // the last column already handed out is refused. In the third case the unreferenced cell
    // follows A and so lands at B, behind C.
    const struct {
        const char* name;
        std::string row;
        size_t piece_bytes;
        Rows whole;
        const char* refusal;
    } cases[] = {
        {"an earlier column", text_cell("A", "a") + text_cell("C", "c") + text_cell("B", "b"), 1,
         {"1 len=2: A=text:a B=text:b"}, "cell B1 out of order in row 1 of xl/worksheets/sheet1.xml, a row too long to hold whole"},
        {"the same column", text_cell("A", "a") + text_cell("B", "b") + text_cell("B", "c"), 1,
         {"1 len=2: A=text:a B=text:c"}, "cell B1 out of order in row 1 of xl/worksheets/sheet1.xml, a row too long to hold whole"},
        {"no reference after cells out of order", text_cell("C", "c") + text_cell("A", "a") + "<c><v>2</v></c>", 2,
         {"1 len=2: A=text:a B=int:2"}, "cell B1 out of order in row 1 of xl/worksheets/sheet1.xml, a row too long to hold whole"},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = one_sheet_book(dir, worksheet_xml("<row r=\"1\">" + c.row + "</row>"), std::nullopt,
                                         std::nullopt, false, std::to_string(++n) + ".xlsx");
        // The whole read succeeds. Inside the ScopedRowPieces scope the same file fails with the
        // refusal.
        EXPECT_EQ(sheet_rows(path), c.whole);
        ScopedRowPieces pieces(c.piece_bytes);
        EXPECT_EQ(error_text([&] { sheet_rows(path); }), c.refusal);
    }
}

// Where the formula sheet is another part than the value sheet, its row is
// merged into each piece of the value row, each formula cell into the piece
// that its column falls in.
TEST(RowPieces, AFormulaRowOfAnotherPartIsMergedIntoEachPiece) {
    TempDir dir;
    const auto value_path = one_sheet_book(
        dir, worksheet_xml(R"(<row r="1">)" + text_cell("A", "aa") + R"(<c r="B1"/>)" + text_cell("C", "cc") +
                           text_cell("E", "ee") + "</row>"
                           // E2 and C2 make the last piece; the row is as long as C2's column.
                           R"(<row r="2"><c r="A2" t="str"><v>aa</v></c><c r="E2" t="str"><v>e</v></c>)"
                           R"(<c r="C2" t="str"><v>c</v></c></row>)"),
        std::nullopt, std::nullopt, false, "values.xlsx");
    const auto formula_path = one_sheet_book(
        dir, worksheet_xml(R"(<row r="1"><c r="A1"><f>F(A)</f></c><c r="B1"><f>F(B)</f></c><c r="D1"><f>F(D)</f></c>)"
                           R"(<c r="F1"><f>F(F)</f></c></row>)"
                           R"(<row r="2"><c r="B2"><f>G(B)</f></c><c r="D2"><f>G(D)</f></c></row>)"),
        std::nullopt, std::nullopt, false, "formulas.xlsx");
    // F1 lies past row 1's five columns and D2 past row 2's three, so both are dropped. B1's empty
    // element takes its formula and shows as absent with f=.
    const Rows expected{"1 len=5: A=text:aa B=absent f=text:=F(B) C=text:cc D=absent f=text:=F(D) E=text:ee",
                        "2 len=3: A=text:aa B=absent f=text:=G(B) C=text:c"};
    EXPECT_EQ(paired_rows(value_path, formula_path), expected);

    ScopedRowPieces pieces(2);
    int continued = 0;
    EXPECT_EQ(paired_rows(value_path, formula_path, &continued), expected);
    // With pieces of two, three continuations are reported and the rows still match the whole
    // read.
    EXPECT_EQ(continued, 3);
}

// There the formula row is held whole: one that holds more than the bound is
// refused at its end, or as soon as a cell element follows the cell that
// passes the bound, before the rest of the row is read (here not even well
// formed).
TEST(RowPieces, AFormulaRowOfAnotherPartIsHeldWithinABound) {
    // A single text cell one byte past 1 MiB, the bound given to ScopedRowPieces below.
    const std::string past_bound = R"(<c r="A2" t="str"><v>)" + std::string((1u << 20) + 1, 'x') + "</v></c>";
    // The second row puts a malformed element after B2. The refusal must come as B2 follows the
    // oversized cell, before C2 is parsed.
    const std::string formula_rows[] = {past_bound, past_bound + R"(<c r="B2"><f>1</f></c><c r="C2"></d>)"};
    TempDir dir;
    const auto value_path = one_sheet_book(dir, worksheet_xml(R"(<row r="2"><c r="A2"><v>1</v></c></row>)"),
                                           std::nullopt, std::nullopt, false, "values.xlsx");
    ScopedRowPieces pieces(1, 1u << 20);
    for (const std::string& row : formula_rows) {
        const auto formula_path = one_sheet_book(dir, worksheet_xml(R"(<row r="2">)" + row + "</row>"), std::nullopt,
                                                 std::nullopt, false, "formulas.xlsx");
        EXPECT_EQ(error_text([&] { paired_rows(value_path, formula_path); }),
                  "row 2 of xl/worksheets/sheet1.xml holds more than 1 MiB of text");
        // Removed so the next pass can write its own formulas.xlsx under the same name.
        std::filesystem::remove(formula_path);
    }
}

}  // namespace
