/*
 * Tests for _write_sheet_csv and BlockFile. Each test builds a small workbook from sheet XML,
 * opens it once for cached values and once for formulas, writes a rectangular block to a CSV file,
 * and compares the exact bytes. Every expected record quotes every field, doubles inner double
 * quotes and ends with CR LF. Long texts of multi-byte characters push records past
 * BlockFile::kBlockSize, so the tests reach the piecewise write and the roll-back of a failed
 * record. ScopedRowPieces makes the reader deliver rows in pieces, and the results must match the
 * whole-row ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "tabulon/core/block_file.h"
#include "tabulon/core/csv_writer.h"
#include "row_pieces.h"
#include "tabulon/errors.h"
#include "workbook_builder.h"

using namespace tabulon::core;
using testsupport::read_file;
using testsupport::ScopedRowPieces;
using testsupport::shared_strings_xml;
using testsupport::worksheet_xml;
namespace fs = std::filesystem;

namespace {

// A workbook written to a temporary folder and opened in both modes.
class CsvWriter : public testing::Test {
protected:
    testsupport::TempDir dir;
    // Opened in CachedValues mode from the same file as formulas, so worksheets().at(0) of each is
    // the same sheet.
    std::unique_ptr<xlsx::Workbook> values;
    std::unique_ptr<xlsx::Workbook> formulas;

    // Rewrites book.xlsx and replaces both open workbooks, so a test may call it again for each
    // case, as the reader-error test does.
    void open(const testsupport::WorkbookSpec& spec) {
        const fs::path book = dir / "book.xlsx";
        testsupport::write_workbook(book, spec);
        values = xlsx::Workbook::open(book, xlsx::Mode::CachedValues);
        formulas = xlsx::Workbook::open(book, xlsx::Mode::Formulas);
    }
    // The one sheet is titled "S", the same name that block() puts in every plan.
    void open_sheet(const std::string& sheet_data, std::optional<std::string> shared = std::nullopt,
                    std::optional<std::string> styles = std::nullopt, bool date1904 = false) {
        testsupport::WorkbookSpec spec;
        spec.sheets = {{.title = "S", .xml = worksheet_xml(sheet_data)}};
        spec.shared_strings = std::move(shared);
        spec.styles = std::move(styles);
        spec.date1904 = date1904;
        open(spec);
    }

    // Writes the block and returns the bytes of the file.
    std::string write(SheetPlan plan, std::string_view encoding = "utf-8", bool with_formulas = true) {
        const fs::path out = dir / "out.csv";
        // The writer throws rather than replace an existing file, so the output is removed first;
        // this lets one test call write several times.
        fs::remove(out);
        // Passing nullptr for the formula sheet turns a formula cell without a cached value into
        // an empty field, which the second check of the formula test relies on.
        _write_sheet_csv(out, values->worksheets().at(0),
                         with_formulas ? &formulas->worksheets().at(0) : nullptr, plan, encoding);
        return read_file(out);
    }
};

// Rows and columns are 1-based and inclusive: block(2, 2, 3, 4) covers B2:D3, which gives two
// records of three fields.
SheetPlan block(int min_row, int min_col, int max_row, int max_col) {
    return {.sheet_name = "S", .min_row = min_row, .min_col = min_col, .max_row = max_row, .max_col = max_col};
}

// Compares files of megabytes without printing them.
void expect_same_bytes(const std::string& got, const std::string& expected) {
    // The size is asserted first so that a length mismatch stops here; EXPECT_TRUE on == keeps
    // gtest from printing both strings, as EXPECT_EQ would.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "same size, other bytes";
}

// A text of three times the output buffer and more, of characters of one to
// four bytes, none a double quote: the buffer's block size falls inside a
// character at the second and third piece of it (a three-byte one, then a
// four-byte one), and between two at the first.
const std::string& long_text() {
    // Built once on first use. Each repeat is 1 + 3 + 3 + 3 + 4 = 14 bytes, and the loop stops at
    // the first length past three block sizes, so the text is always whole repeats.
    static const std::string text = [] {
        std::string t;
        while (t.size() <= 3 * BlockFile::kBlockSize) t += "x日本語😀";
        return t;
    }();
    return text;
}

// The same in cp932: the emoji becomes "?".
std::string long_text_cp932() {
    std::string t;
    // Since long_text() is whole 14-byte repeats, size / 14 is its exact repeat count, and each
    // repeat is replaced by its cp932 bytes.
    for (std::size_t n = long_text().size() / 14; n > 0; --n) t += "x\x93\xFA\x96\x7B\x8C\xEA?";
    return t;
}

// Row 1, column A and column E lie outside the block and must not appear. D2 has no cell, so the
// first record ends with an empty field.
TEST_F(CsvWriter, WritesOnlyTheBlockEveryFieldQuoted) {
    open_sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>above</t></is></c><c r="B1"><v>1</v></c></row>)"
               R"(<row r="2"><c r="A2"><v>9</v></c><c r="B2" t="s"><v>0</v></c><c r="C2"><v>42</v></c>)"
               R"(<c r="E2"><v>9</v></c></row>)"
               R"(<row r="3"><c r="B3" t="s"><v>1</v></c><c r="C3"><v>1.5</v></c><c r="D3" t="b"><v>1</v></c></row>)"
               R"(<row r="4"><c r="B4"><v>9</v></c></row>)",
               shared_strings_xml({R"(<t>say "hi", ok</t>)", "<t>line1\nline2&#13;end\ttab</t>"}));
    // Record 1 is B2 (shared string 0 with its quotes doubled), then C2, then the missing D2.
    // Record 2 keeps the LF, the CR from &#13; and the tab inside quotes, and D3's boolean 1 is
    // written as True.
    EXPECT_EQ(write(block(2, 2, 3, 4)),
              "\"say \"\"hi\"\", ok\",\"42\",\"\"\r\n"
              "\"line1\nline2\rend\ttab\",\"1.5\",\"True\"\r\n");
}

// A lone double quote becomes four quote characters: the opening quote, the doubled quote and the
// closing quote. Empty text and an absent cell both give "".
TEST_F(CsvWriter, FieldsOfOneDoubleQuoteAndEmptyRows) {
    open_sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>"</t></is></c></row>)"
               R"(<row r="3"><c r="B3" t="inlineStr"><is><t></t></is></c></row>)");
    // Row 2 is missing from the sheet; rows 4 and 5 lie past its end.
    EXPECT_EQ(write(block(1, 1, 5, 2)),
              "\"\"\"\",\"\"\r\n"
              "\"\",\"\"\r\n"
              "\"\",\"\"\r\n"
              "\"\",\"\"\r\n"
              "\"\",\"\"\r\n");
}

TEST_F(CsvWriter, FormulaTextStandsInForAnAbsentCachedValue) {
    open_sheet(R"(<row r="1">)"
               R"(<c r="A1"><f>SUM(B1:B3)</f></c>)"                        // no stored result
               R"(<c r="B1" t="str"><f>A1&amp;"x"</f><v></v></c>)"       // empty stored result
               R"(<c r="C1"><f>1+1</f><v>2</v></c>)"                      // cached value wins
               R"(<c r="D1"><f t="array" ref="D1">SUM(B1:B3*2)</f></c>)"  // not a formula text
               R"(</row>)");
    // A1 has no <v> and B1 has an empty one, and both fall back to "=" plus the formula, with
    // inner quotes doubled. C1 keeps its cached 2, and the array formula in D1 gives an empty
    // field.
    EXPECT_EQ(write(block(1, 1, 1, 4)), "\"=SUM(B1:B3)\",\"=A1&\"\"x\"\"\",\"2\",\"\"\r\n");
    // Without the formula sheet, only the cached value is left.
    EXPECT_EQ(write(block(1, 1, 1, 4), "utf-8", /*with_formulas=*/false), "\"\",\"\",\"2\",\"\"\r\n");
}

TEST_F(CsvWriter, ValuesOfEachKindOfStoredCell) {
    struct StoredCell {
        const char* attributes;
        const char* stored;
        const char* field;
    };
    // Styles: 1 date (14), 2 time (20), 3 duration (46), 4 an undeclared id without format (31).
    const StoredCell cells[] = {
        {"", "42", "42"},
        {"", "1.5", "1.5"},
        {"", "1E-05", "1e-05"},
        {"", "0.30000000000000004", "0.30000000000000004"},
        {"", "100.0", "100.0"},
        {"", "100", "100"},
        {R"( t="b")", "1", "True"},
        {R"( t="e")", "#N/A", "#N/A"},
        {R"( s="1")", "367", "1901-01-01 00:00:00"},
        {R"( s="1")", "367.5", "1901-01-01 12:00:00"},
        {R"( s="2")", "0.75", "18:00:00"},
        {R"( s="3")", "1.5", "1 day, 12:00:00"},
        {R"( s="4")", "7", "7"},
        {R"( s="1")", "3000000", "#VALUE!"},
    };
    // Row i of the sheet holds cells[i-1] in column A, and the expected CSV holds one one-field
    // record per row in the same order.
    std::string data, expected;
    int row = 0;
    for (const StoredCell& c : cells) {
        const std::string r = std::to_string(++row);
        data += "<row r=\"" + r + "\"><c r=\"A" + r + "\"" + c.attributes + "><v>" + c.stored + "</v></c></row>";
        expected += "\"" + std::string(c.field) + "\"\r\n";
    }
    // The list gives the number format of each style id in turn, which matches the ids named in
    // the comment above the table.
    open_sheet(data, std::nullopt, testsupport::styles_xml({0, 14, 20, 46, 31}));
    EXPECT_EQ(write(block(1, 1, row, 1)), expected);
}

// In the 1904 system, serial 1 is one day after 1904-01-01, and with the date style it prints as
// 1904-01-02 00:00:00.
TEST_F(CsvWriter, DatesOfThe1904System) {
    open_sheet(R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)", std::nullopt,
               testsupport::styles_xml({0, 14}), /*date1904=*/true);
    EXPECT_EQ(write(block(1, 1, 1, 1)), "\"1904-01-02 00:00:00\"\r\n");
}

// The encoding name is matched without regard to case. utf-8-sig only prefixes the three-byte
// byte-order mark, and in cp932 the emoji that the table cannot map becomes one "?".
TEST_F(CsvWriter, Encodings) {
    open_sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>日本語😀</t></is></c><c r="B1"><v>1</v></c></row>)");
    const std::string utf8 = "\"日本語😀\",\"1\"\r\n";
    EXPECT_EQ(write(block(1, 1, 1, 2), "utf-8"), utf8);
    EXPECT_EQ(write(block(1, 1, 1, 2), "utf-8-sig"), "\xEF\xBB\xBF" + utf8);
    EXPECT_EQ(write(block(1, 1, 1, 2), "UTF-8-SIG"), "\xEF\xBB\xBF" + utf8);
    EXPECT_EQ(write(block(1, 1, 1, 2), "cp932"), "\"\x93\xFA\x96\x7B\x8C\xEA?\",\"1\"\r\n");
    EXPECT_EQ(write(block(1, 1, 1, 2), "CP932"), "\"\x93\xFA\x96\x7B\x8C\xEA?\",\"1\"\r\n");
}

TEST_F(CsvWriter, NeverOverwritesNorWritesThroughALink) {
    // A file that appeared after the name was chosen is kept; a dangling link
    // is not followed to create its target.
    open_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    // The file already exists when the writer is called, so the call must throw and leave all 5000
    // bytes as they were.
    testsupport::write_file(dir / "out.csv", std::string(5000, 'z'));
    EXPECT_THROW(_write_sheet_csv(dir / "out.csv", values->worksheets().at(0), nullptr, block(1, 1, 1, 1), "utf-8"),
                 tabulon::ToviSystemError);
    EXPECT_EQ(read_file(dir / "out.csv"), std::string(5000, 'z'));

    // link.csv points at elsewhere.csv, which does not exist; the writer must fail instead of
    // creating the link's target.
    fs::create_symlink(dir / "elsewhere.csv", dir / "link.csv");
    EXPECT_THROW(_write_sheet_csv(dir / "link.csv", values->worksheets().at(0), nullptr, block(1, 1, 1, 1), "utf-8"),
                 tabulon::ToviSystemError);
    EXPECT_FALSE(fs::exists(dir / "elsewhere.csv"));
}

TEST_F(CsvWriter, LargeBlockIsWrittenWhole) {
    std::string data, expected;
    const std::string text(300, 'w');
    // 5000 records of a number and 300 letters each come to far more than one block, so the file
    // is written over many flushes.
    for (int r = 1; r <= 5000; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
        expected += "\"" + n + "\",\"" + text + "\"\r\n";
    }
    open_sheet(data);
    const std::string got = write(block(1, 1, 5000, 2));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(CsvWriter, RecordLargerThanTheBufferIsWrittenInPieces) {
    // Row 1 shows the long text three times, once between double quotes.
    open_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>42</v></c><c r="C1" t="s"><v>1</v></c>)"
               R"(<c r="D1" t="s"><v>0</v></c></row>)"
               R"(<row r="2"><c r="A2" t="inlineStr"><is><t>end</t></is></c></row>)",
               shared_strings_xml({"<t>" + long_text() + "</t>", "<t>&quot;" + long_text() + "&quot;</t>"}));
    // The third field is the second shared string, so its own double quotes are doubled next to
    // the field's quotes. Row 2 has only A2, and it is padded to four fields.
    const auto csv = [](const std::string& text) {
        return "\"" + text + "\",\"42\",\"\"\"" + text + "\"\"\",\"" + text + "\"\r\n" +
               "\"end\",\"\",\"\",\"\"\r\n";
    };
    const struct {
        const char* encoding;
        std::string csv;
    } cases[] = {
        {"utf-8", csv(long_text())},
        {"utf-8-sig", "\xEF\xBB\xBF" + csv(long_text())},
        {"cp932", csv(long_text_cp932())},
    };
    // SCOPED_TRACE names the encoding in any failure, since all three cases share one assertion.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        expect_same_bytes(write(block(1, 1, 2, 4), c.encoding), c.csv);
    }
}

// A record that fails is taken back whole, also when a first part of it has
// gone to the file already, whatever the failure; the file then holds exactly
// the records before it and goes on from there.
TEST(BlockFileTest, UnfinishedRecordIsTakenBack) {
    // Each earlier record, "\"record\"\r\n", is 10 bytes. With kBlock / 4 records, those records
    // alone come to 2.5 blocks, so they reach the file before the failing record begins.
    constexpr std::size_t kBlock = BlockFile::kBlockSize;
    const struct {
        const char* label;
        std::size_t records_before;  // of 10 bytes each
        std::size_t unfinished;      // bytes of the record that fails
        bool part_written;           // whether a part of it reached the file
    } cases[] = {
        {"all of it buffered", 3, 1000, false},
        {"a part written", 3, 3 * kBlock + 5, true},
        {"records before written too", kBlock / 4, 2 * kBlock, true},
        {"the first record, a part written", 0, 2 * kBlock, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TempDir dir;
        const fs::path path = dir / "out.csv";
        BlockFile file(path);
        std::string before;
        // end_record marks the point up to which the buffer holds whole records, and write_if_full
        // may then flush.
        for (std::size_t n = 0; n < c.records_before; ++n) {
            file.buffer() += "\"record\"\r\n";
            before += "\"record\"\r\n";
            file.end_record();
            file.write_if_full();
        }
        // The unfinished record is appended in chunks of at most 4096 bytes, with a flush check
        // after each chunk, so part of it may already be on disk.
        for (std::size_t left = c.unfinished; left > 0; left -= std::min<std::size_t>(left, 4096)) {
            file.buffer().append(std::min<std::size_t>(left, 4096), 'u');
            file.write_if_full();
        }
        // This checks that each case really reaches the state its part_written field claims before
        // the roll-back is tested.
        ASSERT_EQ(fs::file_size(path) > before.size(), c.part_written);
        // This drops everything after the last end_record, including bytes already in the file.
        // The record written next must follow straight after the earlier records.
        file.drop_unfinished_record();
        file.buffer() += "\"next\"\r\n";
        file.end_record();
        file.close();
        expect_same_bytes(read_file(path), before + "\"next\"\r\n");
    }
}

TEST_F(CsvWriter, UnknownEncodingFailsBeforeTheFileIsCreated) {
    open_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    // "latin-1" is none of the accepted names, and the call must throw std::invalid_argument
    // before out.csv exists.
    EXPECT_THROW(write(block(1, 1, 1, 1), "latin-1"), std::invalid_argument);
    EXPECT_FALSE(fs::exists(dir / "out.csv"));
}

// A reader error passes unchanged and leaves the records before it, also a
// record written in pieces; with utf-8-sig the byte-order mark goes out only
// with the first record.
TEST_F(CsvWriter, ReaderErrorLeavesTheRecordsBeforeIt) {
    const std::string small_row = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
    const std::string long_row = R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)";
    const std::string bad_row = R"(<row r="2"><c r="A2" t="b"><v>x</v></c></row>)";
    const struct {
        const char* label;
        std::string first_row;
        SheetPlan plan;
        std::string left_behind;
    } cases[] = {
        {"a record before it", small_row, block(1, 1, 2, 1), "\xEF\xBB\xBF\"1\"\r\n"},
        {"in the first record", small_row, block(2, 1, 2, 1), ""},
        {"a record written in pieces before it", long_row, block(1, 1, 2, 1),
         "\xEF\xBB\xBF\"" + long_text() + "\"\r\n"},
    };
    const fs::path out = dir / "out.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case reopens a workbook whose row 2 holds a boolean cell with "x", which the reader
        // rejects. The first row is either small or the long shared string.
        open_sheet(c.first_row + bad_row, shared_strings_xml({"<t>" + long_text() + "</t>"}));
        fs::remove(out);
        EXPECT_THROW(_write_sheet_csv(out, values->worksheets().at(0), nullptr, c.plan, "utf-8-sig"), xlsx::Error);
        expect_same_bytes(read_file(out), c.left_behind);
    }
}

// A row that comes in pieces makes the same record as one that does not,
// wherever the block's columns begin and end among its pieces.
TEST_F(CsvWriter, ARowInPiecesMakesTheSameRecord) {
    // D2 is an empty element, G2 is absent, E2 is a formula without a result and H2 is a boolean
    // 0. Together they test padding and fallbacks at piece edges.
    open_sheet(R"(<row r="1"><c r="A1" t="str"><v>before</v></c><c r="B1" t="str"><v>the block</v></c></row>)"
               R"(<row r="2"><c r="A2" t="str"><v>a</v></c><c r="B2"><v>2</v></c><c r="C2" t="str"><v>say "x"</v></c>)"
               R"(<c r="D2"/><c r="E2"><f>A2&amp;"e"</f></c><c r="F2" t="inlineStr"><is><t>f</t></is></c>)"
               R"(<c r="H2" t="b"><v>0</v></c></row>)"
               R"(<row r="3"><c r="B3" t="str"><v>b</v></c><c r="C3" t="str"><v>c</v></c></row>)");
    const struct {
        const char* label;
        SheetPlan plan;
        std::string csv;
    } cases[] = {
        {"the whole sheet", block(1, 1, 3, 8),
         "\"before\",\"the block\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n"
         "\"a\",\"2\",\"say \"\"x\"\"\",\"\",\"=A2&\"\"e\"\"\",\"f\",\"\",\"False\"\r\n"
         "\"\",\"b\",\"c\",\"\",\"\",\"\",\"\",\"\"\r\n"},
        {"columns within the row's pieces", block(2, 2, 3, 5),
         "\"2\",\"say \"\"x\"\"\",\"\",\"=A2&\"\"e\"\"\"\r\n"
         "\"b\",\"c\",\"\",\"\"\r\n"},
        {"columns past the row's end", block(2, 7, 3, 10),
         "\"\",\"False\",\"\",\"\"\r\n"
         "\"\",\"\",\"\",\"\"\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(write(c.plan), c.csv) << "whole";
        // Rows come in pieces while pieces is in scope, so the second write must give the same
        // bytes as the first.
        ScopedRowPieces pieces(1);
        EXPECT_EQ(write(c.plan), c.csv) << "in pieces";
    }
}

// A record that fails in a later piece of its row is taken back whole, also
// when its first pieces have gone to the file already.
TEST_F(CsvWriter, ARecordThatFailsInALaterPieceIsTakenBackWhole) {
    // Row 2 fails at C2 only after B2's long text has filled more than one buffer.
    open_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
               R"(<row r="2"><c r="A2"><v>2</v></c><c r="B2" t="s"><v>0</v></c><c r="C2" t="b"><v>x</v></c></row>)",
               shared_strings_xml({"<t>" + long_text() + "</t>"}));
    ScopedRowPieces pieces(1);
    const fs::path out = dir / "out.csv";
    EXPECT_THROW(_write_sheet_csv(out, values->worksheets().at(0), nullptr, block(1, 1, 2, 3), "utf-8"),
                 xlsx::Error);
    // Only row 1's record is left, padded to three fields; everything of row 2 is taken back.
    EXPECT_EQ(read_file(out), "\"1\",\"\",\"\"\r\n");
}

struct WriteFailure {
    const char* label;
    // This builds the target path inside the test's folder. file_name is the last path component,
    // which the error message must show.
    fs::path (*path)(const fs::path& dir);
    const char* file_name;
};

// The cases are a parent folder that does not exist, a path that is a directory (created at the
// start of the test), and /dev/full, which fails writes with no space left.
const WriteFailure kWriteFailures[] = {
    {"missing folder", [](const fs::path& d) { return d / "no-such-folder" / "売上.csv"; }, "売上.csv"},
    {"path is a folder", [](const fs::path& d) { return d / "taken.csv"; }, "taken.csv"},
    {"device full", [](const fs::path&) { return fs::path("/dev/full"); }, "full"},
};

TEST_F(CsvWriter, FileSystemErrorsBecomeCsvWriteFailed) {
    open_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    fs::create_directory(dir / "taken.csv");
    for (const WriteFailure& f : kWriteFailures) {
        SCOPED_TRACE(f.label);
        try {
            _write_sheet_csv(f.path(dir.path()), values->worksheets().at(0), nullptr, block(1, 1, 1, 1),
                             "cp932");
            ADD_FAILURE() << "no error";
        } catch (const tabulon::ToviSystemError& e) {
            // The message holds only the file name, not the full path.
            EXPECT_EQ(e.message, std::string("CSV書き込み失敗: ") + f.file_name);
            EXPECT_STREQ(e.what(), e.message.c_str());
            EXPECT_EQ(e.code, "CSV_WRITE_FAILED");
            EXPECT_EQ(e.user_message, "CSVファイルの書き込みに失敗しました。");
            EXPECT_FALSE(e.fatal);
            // The filesystem_error that caused the failure is nested in the thrown error.
            EXPECT_THROW(std::rethrow_if_nested(e), std::filesystem::filesystem_error);
        }
    }
}

}  // namespace
