/*
 * Checks translate_formula, which rewrites a formula's text as if its cell moved by some rows and
 * columns, the way a shared formula's anchor text is spread over its range. Each Case gives a
 * formula, the two shifts and the expected text, and expect_moves runs a list of them. A failure
 * message names the shift. The cases cover $-fixed parts, ranges, sheet prefixes, look-alike
 * tokens, references pushed off the sheet, malformed text, and appending to a caller's string.
 */
#include "xlsx/formula.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* formula;
    int64_t rows;
    int64_t cols;
    const char* expected;
};

// Uses the form that returns a string; AppendsToTheCallersBuffer covers the form that appends.
void expect_moves(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(xlsx::translate_formula(c.formula, c.rows, c.cols), c.expected)
            << "formula: " << c.formula << "  moved by rows " << c.rows << ", columns " << c.cols;
    }
}

// A $ before the letters fixes the column, and one before the digits fixes the row. A moved column
// is rewritten in upper case, while an unmoved one keeps its case. TAX2019 moves because TAX is
// column 20×676+1×26+24 = 13570, inside the sheet.
TEST(TranslateFormula, MovesRelativePartsOfCellReferences) {
    expect_moves({
        {"B7", 1, 1, "C8"},
        {"$B7", 1, 1, "$B8"},
        {"B$7", 1, 1, "C$7"},
        {"$B$7", 1, 1, "$B$7"},
        {"B7", -6, -1, "A1"},
        {"B7", 0, 0, "B7"},
        {"Z1+AZ1", 0, 1, "AA1+BA1"},
        {"XFC1048575", 1, 1, "XFD1048576"},
        {"TAX2019*2", 1, 0, "TAX2020*2"},
        {"A01", 1, 0, "A2"},
        // Letters are case-insensitive; a column that moves is written in upper case.
        {"sum(a1)", 1, 0, "sum(a2)"},
        {"sum(a1)", 0, 1, "sum(B1)"},
        {"xfd1", 0, -1, "XFC1"},
        {"a$1", 1, 0, "a$1"},
    });
}

// Whole columns move only with the column shift and whole rows only with the row shift. Each range
// end moves by its own $ marks, and a function result used as an end passes through.
TEST(TranslateFormula, MovesRangesWholeColumnsAndWholeRows) {
    expect_moves({
        {"SUM(A1:B5)", 2, 1, "SUM(B3:C7)"},
        {"SUM($A$1:B5)", 2, 1, "SUM($A$1:C7)"},
        {"A1:B2:C3", 1, 1, "B2:C3:D4"},
        {"A:C", 5, 1, "B:D"},
        {"$A:C", 0, 1, "$A:D"},
        {"SUM(A:A)", 100, 0, "SUM(A:A)"},
        {"3:5", 2, 7, "5:7"},
        {"$3:5", 2, 0, "$3:7"},
        {"SUM($3:$5)", 2, 0, "SUM($3:$5)"},
        {"INDEX(A:A,1):B2", 1, 1, "INDEX(B:B,1):C3"},
        {"SUM(A1#)", 1, 0, "SUM(A2#)"},
    });
}

// Everything up to the ! is copied verbatim, whether quoted, a sheet range, a book index or #REF!.
// Only the reference after it moves, and a name there stays.
TEST(TranslateFormula, KeepsSheetPrefixes) {
    expect_moves({
        {"Sheet1!A1", 1, 0, "Sheet1!A2"},
        {"Sheet1!$A$1+Sheet1!B1", 1, 1, "Sheet1!$A$1+Sheet1!C2"},
        {"'My Sheet'!A1:B2", 1, 0, "'My Sheet'!A2:B3"},
        {"'It''s A1'!B2", 1, 0, "'It''s A1'!B3"},
        {"'A1'!B2", 1, 1, "'A1'!C3"},
        {"SUM(Sheet1:Sheet3!B2:C3)", 1, 1, "SUM(Sheet1:Sheet3!C3:D4)"},
        {"売上!A1+'売上 2024'!B2", 1, 0, "売上!A2+'売上 2024'!B3"},
        {"[1]Sheet1!A1", 1, 0, "[1]Sheet1!A2"},
        {"Sheet1!3:5", 1, 0, "Sheet1!4:6"},
        {"Sheet1!Sales", 1, 1, "Sheet1!Sales"},
        // What a spreadsheet program writes for a reference to a deleted sheet.
        {"#REF!A1", 1, 0, "#REF!A2"},
    });
}

// LOG10 is column 8509 row 10 but is followed by "(", so it stays a function name. Texts within
// quotes, braces or table brackets, numbers with exponents, error literals, tokens beyond the
// sheet and tokens glued to _ or . stay too.
TEST(TranslateFormula, LeavesTokensThatAreNoReferencesAlone) {
    expect_moves({
        // Strings, names and booleans.
        {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
        {"\"say \"\"B2\"\" C3\"&B2", 1, 0, "\"say \"\"B2\"\" C3\"&B3"},
        {"IF(A1=\"\",\"Sheet1!A1\",A1)", 1, 0, "IF(A2=\"\",\"Sheet1!A1\",A2)"},
        {"Sales*TRUE+FALSE", 1, 1, "Sales*TRUE+FALSE"},
        {"SALES2020+A1", 1, 0, "SALES2020+A2"},
        {"A0+XFE1+A1048577+A1_x+Q1.5", 1, 1, "A0+XFE1+A1048577+A1_x+Q1.5"},
        // Function names that look like cells.
        {"LOG10(A1)", 1, 1, "LOG10(B2)"},
        {"ATAN2(A1,B1)", 1, 0, "ATAN2(A2,B2)"},
        {"DAYS360(A1,B1)", 0, 1, "DAYS360(B1,C1)"},
        {"_xlfn.CONCAT(A1,B1)", 1, 0, "_xlfn.CONCAT(A2,B2)"},
        // Numbers with exponents.
        {"1E+5+A1", 1, 0, "1E+5+A2"},
        {"1.5E-3*E3", 1, 0, "1.5E-3*E4"},
        {"2E10-E10", 0, 1, "2E10-F10"},
        {"A1*1e5+.5", 1, 0, "A2*1e5+.5"},
        {"50%*A1", 1, 0, "50%*A2"},
        // Error literals.
        {"IF(ISNA(A1),#N/A,A1)", 1, 0, "IF(ISNA(A2),#N/A,A2)"},
        {"#REF!+#DIV/0!+#VALUE!+#NAME?+#NUM!+#NULL!", 1, 1, "#REF!+#DIV/0!+#VALUE!+#NAME?+#NUM!+#NULL!"},
        {"IFERROR(A1,#GETTING_DATA)&#SPILL!&#CALC!", 0, 1, "IFERROR(B1,#GETTING_DATA)&#SPILL!&#CALC!"},
        // Array constants.
        {"SUM(A1*{1,2;3,4})", 1, 0, "SUM(A2*{1,2;3,4})"},
        {"{\"B1}\",1E+5}&B1", 1, 0, "{\"B1}\",1E+5}&B2"},
        // Structured references and their bracket contents.
        {"SUM(Table1[Col])", 1, 1, "SUM(Table1[Col])"},
        {"Table1[[#This Row],[A1]]+A1", 1, 0, "Table1[[#This Row],[A1]]+A2"},
        {"Table1[@Price]*B1", 1, 0, "Table1[@Price]*B2"},
        {"Tbl[It''s '[A1']]+A1", 1, 0, "Tbl[It''s '[A1']]+A2"},
    });
}

// Spaces, tabs, line breaks and operators between references are copied byte for byte.
TEST(TranslateFormula, PassesOperatorsAndWhiteSpaceThrough) {
    expect_moves({
        {"A1 B1", 0, 1, "B1 C1"},
        {"SUM( A1 , B1 )", 1, 0, "SUM( A2 , B2 )"},
        {"A1<>B1&A1<=B1&A1>=B1", 1, 0, "A2<>B2&A2<=B2&A2>=B2"},
        {"-A1%^2/B1*(C1-D1)", 1, 0, "-A2%^2/B2*(C2-D2)"},
        {"@A1;\tB1\r\nC1", 1, 0, "@A2;\tB2\r\nC2"},
        {"", 1, 1, ""},
    });
}

// A moved part outside 1..16384 columns or 1..1048576 rows becomes #REF!. A range with any end off
// the sheet becomes one #REF!, keeping its sheet prefix. Fixed parts never move, so $A$1 survives
// -5. Shifts at the int64 limits must give #REF!, not wrap around.
TEST(TranslateFormula, ReferenceMovedOutOfTheSheetBecomesRefError) {
    constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
    constexpr int64_t kHugeNegative = std::numeric_limits<int64_t>::min();
    expect_moves({
        {"A1", -1, 0, "#REF!"},
        {"A1", 0, -1, "#REF!"},
        {"A1048576", 1, 0, "#REF!"},
        {"XFD1", 0, 1, "#REF!"},
        {"A2+B1", -1, 0, "A1+#REF!"},
        {"SUM(A1:B2)", -1, 0, "SUM(#REF!)"},
        {"SUM(A2:B3:C1)", -1, 0, "SUM(#REF!)"},
        {"Sheet2!A1", -1, 0, "Sheet2!#REF!"},
        {"'My Sheet'!A1:B2", 0, -1, "'My Sheet'!#REF!"},
        {"A:C", 0, -1, "#REF!"},
        {"1:3", -1, 0, "#REF!"},
        {"$A1+A$1", -5, -5, "#REF!+#REF!"},
        {"$A$1", -5, -5, "$A$1"},
        {"A1", kHuge, kHuge, "#REF!"},
        {"A1", kHugeNegative, kHugeNegative, "#REF!"},
        {"XFD1048576", kHugeNegative, 0, "#REF!"},
    });
}

// Unterminated quotes, brackets and braces swallow the rest unchanged. A stray ], ) or # does not,
// so A1 after it still moves. A lone colon leaves its reference to move alone.
TEST(TranslateFormula, CopiesMalformedTextAsItIs) {
    expect_moves({
        {"\"A1", 1, 0, "\"A1"},
        {"'Sheet A1", 1, 0, "'Sheet A1"},
        {"Table1[A1+B1", 1, 0, "Table1[A1+B1"},
        {"{1,A1", 1, 0, "{1,A1"},
        {"A1:", 1, 0, "A2:"},
        {":A1", 1, 0, ":A2"},
        {"A1:C+A", 1, 1, "B2:C+A"},
        {"$+$$A1+A$+A1$", 1, 1, "$+$$A1+A$+A1$"},
        {"Sheet1!", 1, 0, "Sheet1!"},
        {"]A1)(#", 1, 0, "]A2)(#"},
        {"10A1+1E", 1, 0, "10A1+1E"},
        {"\xE5\xA3", 1, 0, "\xE5\xA3"},
    });
}

// Shared formulas of the real workbooks in the corpus: the anchor cell's text,
// the distance from the anchor to another cell of the shared range, and the
// text that a spreadsheet program shows in that cell.
TEST(TranslateFormula, ReproducesSharedFormulasOfRealWorkbooks) {
    // I1 "B1" over I1:K1 puts K1 two columns on, giving D1. Row ranges ignore column shifts, as
    // 5:6 shows.
    expect_moves({
        // tests_shared_formula_simple: B1 "A1*2" shared over B1:B3.
        {"A1*2", 1, 0, "A2*2"},
        {"A1*2", 2, 0, "A3*2"},
        // tests_shared_formula_bench: the same formula shared over B1:B100.
        {"A1*2", 99, 0, "A100*2"},
        // tests_shared_formula_reversed: B2 "A2" over B2:B5; on its second sheet B1 "A1" over B1:B4.
        {"A2", 1, 0, "A3"},
        {"A2", 3, 0, "A5"},
        {"A1", 3, 0, "A4"},
        // tests_issue_565_multi_axis_shared: B1 "B1" over B1:D2, I1 "B1" over I1:K1, F2 "A2" over F2:F4.
        {"B1", 0, 1, "C1"},
        {"B1", 0, 2, "D1"},
        {"B1", 1, 0, "B2"},
        {"B1", 1, 2, "D2"},
        {"A2", 2, 0, "A4"},
        // tests_issue_567_absolute_shared: B1 "B$1" over B1:E3, A2 "A$1" over A2:A3.
        {"B$1", 0, 1, "C$1"},
        {"B$1", 1, 0, "B$1"},
        {"B$1", 2, 3, "E$1"},
        {"A$1", 1, 0, "A$1"},
        // tests_column_row_ranges: whole columns and whole rows.
        {"SUM(F:G)", 0, 1, "SUM(G:H)"},
        {"SUM(E:F)", 3, 0, "SUM(E:F)"},
        {"SUM(5:6)", 0, 4, "SUM(5:6)"},
        {"SUM(6:7)", 1, 4, "SUM(7:8)"},
        // tests_issue_644, tests_issue446, tests_issue_553.
        {"LOG10(ABS(A1)+1)", 9, 0, "LOG10(ABS(A10)+1)"},
        {"IF(H5<>0,ROUNDUP(AC5*100/(100-M5)*N5,O5),\"\")", 1, 0,
         "IF(H6<>0,ROUNDUP(AC6*100/(100-M6)*N6,O6),\"\")"},
        {"IF(AE5<>\"\",AE5*1.2,\"\")", 1, 0, "IF(AE6<>\"\",AE6*1.2,\"\")"},
        {"IF(ROW()>5,\"한글\",\"영어\")", 17, 0, "IF(ROW()>5,\"한글\",\"영어\")"},
    });
}

// Each call appends after what out already holds, so the unshifted &C3 lands after the first
// result.
TEST(TranslateFormula, AppendsToTheCallersBuffer) {
    std::string out = "=";
    xlsx::translate_formula("A1+B$2", 1, 1, out);
    EXPECT_EQ(out, "=B2+C$2");
    xlsx::translate_formula("&C3", 0, 0, out);
    EXPECT_EQ(out, "=B2+C$2&C3");
}

}  // namespace
