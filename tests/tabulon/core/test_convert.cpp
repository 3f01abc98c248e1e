/*
 * Tests convert_directory, which turns every .xlsx/.xlsm workbook in an input folder into CSV
 * files and reports progress as text lines plus a ConversionSummary. The small helpers build
 * workbooks through testsupport, and the ConvertTest fixture supplies the in, out and tmp folders
 * and options(). convertertest::convert runs a conversion and returns the lines and the summary
 * together. Some tests replace testing_hooks::open_workbook to fail or observe the value and
 * formula openings, and put the real hook back before they finish.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "conversion_run.h"
#include "tabulon/core/converter.h"
#include "tabulon/core/converter_steps.h"
#include "tabulon/errors.h"
#include "workbook_builder.h"

namespace fs = std::filesystem;
using namespace tabulon::core;
using convertertest::convert;
using convertertest::never;
using convertertest::RunResult;
using testsupport::SheetSpec;
using testsupport::TempDir;
using testsupport::worksheet_xml;

namespace {

// The value is placed inside <v> without escaping, so callers can pass malformed text on purpose.
// The default "1" gives a sheet whose CSV is "\"1\"\r\n".
std::string one_value_sheet(const std::string& value = "1") {
    return worksheet_xml("<row r=\"1\"><c r=\"A1\"><v>" + value + "</v></c></row>");
}

// An empty state leaves the sheet visible; the tests pass "hidden" or "veryHidden" to make the
// converter skip it.
SheetSpec sheet(const std::string& title, const std::string& state = "") {
    return {.title = title, .xml = one_value_sheet(), .state = state};
}

// A sheet with no rows at all, which the converter reports as "SKIP 空シート".
SheetSpec empty_sheet(const std::string& title) { return {.title = title, .xml = worksheet_xml("")}; }

void workbook(const fs::path& path, std::vector<SheetSpec> sheets) {
    testsupport::write_workbook(path, {.sheets = std::move(sheets)});
}

// Any entry type counts, including folders, pipes and links, as long as its name ends in the
// case-sensitive ".csv". The plain-name test relies on this when it counts the entry it planted.
// The result is sorted so tests can compare whole vectors.
std::vector<std::string> csv_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".csv") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Invariants of every summary a run hands back.
void expect_invariants(const ConversionSummary& s) {
    EXPECT_EQ(s.sheets_written, static_cast<int>(s.output_files.size()));
    // Less than or equal, not equal: a workbook abandoned after a write error counts as neither
    // processed nor skipped.
    EXPECT_LE(s.files_processed + s.files_skipped, s.files_total);
    for (const auto& path : s.output_files) EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

using ConvertTest = convertertest::ConversionTest;

}  // namespace

// The name prefixes a_ to e_ fix the order in which the five workbooks are processed.
TEST_F(ConvertTest, WorkbookOutcomes) {
    workbook(in / "a_all.xlsx", {sheet("Sheet1"), sheet("Sheet2")});
    workbook(in / "b_hidden.xlsx", {sheet("H1", "hidden"), sheet("H2", "veryHidden")});
    testsupport::write_file(in / "c_bad.xlsx", "just text, not a workbook\n");
    workbook(in / "d_chart.xlsx", {{.title = "Chart1", .xml = testsupport::chartsheet_xml(), .chart = true}});
    workbook(in / "e_one.xlsx", {sheet("Hid", "hidden"), empty_sheet("Empty"), sheet("Data")});

    const RunResult run = convert(options());
    const std::vector<std::string> expected_head = {
        "対象ファイル数: 5",
        "[1/5] 開始: a_all.xlsx",
        "  出力: a_all_Sheet1.csv (範囲 1x1)",
        "  出力: a_all_Sheet2.csv (範囲 1x1)",
        "[2/5] 開始: b_hidden.xlsx",
        "  SKIP 非表示シート: H1",
        "  SKIP 非表示シート: H2",
        "  出力対象シートなし",
        "[3/5] 開始: c_bad.xlsx",
    };
    // The run should produce 17 lines: 9 head lines, the reader-failure line and 7 tail lines.
    ASSERT_GE(run.lines.size(), expected_head.size() + 8);
    EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + 9), expected_head);
    // The reason in parentheses comes from the reader, so only its prefix and its shape are
    // checked.
    const std::string& skip = run.lines[9];
    EXPECT_EQ(skip.rfind("  SKIP Excel読込失敗: c_bad.xlsx (", 0), 0u) << skip;
    EXPECT_GT(skip.size(), std::string("  SKIP Excel読込失敗: c_bad.xlsx ()").size()) << "reader text missing";
    EXPECT_EQ(skip.back(), ')');
    const std::vector<std::string> expected_tail = {
        "[4/5] 開始: d_chart.xlsx",
        "  出力対象シートなし",
        "[5/5] 開始: e_one.xlsx",
        "  SKIP 非表示シート: Hid",
        "  SKIP 空シート: Empty",
        "  出力: e_one.csv (範囲 1x1)",
        "完了: 処理ファイル 2/5, 出力シート 3, スキップファイル 3, エラー 1",
    };
    // e_one has three sheets but exports only one, so its file is e_one.csv without a sheet
    // suffix, while a_all exports two and gets a_all_Sheet1.csv and a_all_Sheet2.csv. The
    // chart-only d_chart gets no SKIP line, only "出力対象シートなし".
    EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 10, run.lines.end()), expected_tail);

    const ConversionSummary& s = run.summary;
    EXPECT_EQ(s.files_total, 5);
    // Processed 2 is a_all and e_one; skipped 3 is b_hidden, c_bad and d_chart. Only c_bad counts
    // as an error.
    EXPECT_EQ(s.files_processed, 2);
    EXPECT_EQ(s.files_skipped, 3);
    EXPECT_EQ(s.sheets_written, 3);
    // The three hidden sheets are H1, H2 and Hid; the one empty sheet is Empty.
    EXPECT_EQ(s.sheets_skipped_hidden, 3);
    EXPECT_EQ(s.sheets_skipped_empty, 1);
    EXPECT_EQ(s.errors, 1);
    EXPECT_FALSE(s.cancelled);
    EXPECT_EQ(s.output_files, (std::vector<fs::path>{out / "a_all_Sheet1.csv", out / "a_all_Sheet2.csv", out / "e_one.csv"}));
    // Every value is quoted and every row ends in CRLF.
    EXPECT_EQ(testsupport::read_file(out / "e_one.csv"), "\"1\"\r\n");
    expect_invariants(s);
}

// Both workbooks have the base name "data" and one sheet each, so both want data.csv.
TEST_F(ConvertTest, SameBaseNameNeverOverwrites) {
    workbook(in / "data.xlsx", {sheet("S")});
    workbook(in / "data.xlsm", {sheet("S")});
    const RunResult run = convert(options());
    ASSERT_EQ(run.summary.output_files.size(), 2u);
    EXPECT_EQ(run.summary.output_files[0], out / "data.csv");  // data.xlsm sorts before data.xlsx
    const std::string second = run.summary.output_files[1].filename().string();
    EXPECT_EQ(second.rfind("data_", 0), 0u);
    // The name is "data_", then 17 characters, then ".csv", which is 26 characters in all. These
    // are the 17 digits that the regex in the next test matches.
    EXPECT_EQ(second.size(), std::string("data_").size() + 17 + std::string(".csv").size()) << second;
    expect_invariants(run.summary);
}

// Whatever lies at the plain output name stays as it is, and the sheet goes
// to the time-stamped name: also a link whose target is missing, which a file
// is never created through.
TEST_F(ConvertTest, AnEntryAtThePlainNameMovesTheOutputOn) {
    // make plants an entry at the plain output name, and check_kept confirms after each run that
    // the entry is unchanged.
    struct Case {
        const char* what;
        std::function<void(const fs::path& at)> make;
        std::function<void(const fs::path& at)> check_kept;
    };
    // elsewhere is a sibling of out, so the relative target "../elsewhere/target.csv" of a link
    // inside out resolves into it.
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directories(elsewhere);
    const Case cases[] = {
        {"dangling link",
         [](const fs::path& at) { fs::create_symlink("../elsewhere/target.csv", at); },
         [&](const fs::path& at) {
             EXPECT_EQ(fs::read_symlink(at), "../elsewhere/target.csv");
             // The target still does not exist, so nothing was written through the dangling link.
             EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "target.csv")));
         }},
        {"link to a file",
         [&](const fs::path& at) {
             testsupport::write_file(elsewhere / "kept.csv", "kept");
             fs::create_symlink(elsewhere / "kept.csv", at);
         },
         [&](const fs::path& at) {
             EXPECT_EQ(fs::read_symlink(at), elsewhere / "kept.csv");
             EXPECT_EQ(testsupport::read_file(elsewhere / "kept.csv"), "kept");
         }},
        {"named pipe",
         [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         [](const fs::path& at) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(at))); }},
        {"folder",
         [](const fs::path& at) { fs::create_directory(at); },
         [](const fs::path& at) { EXPECT_TRUE(fs::is_empty(at)); }},
    };
    // A single exported sheet would normally go to the plain name Book.csv.
    workbook(in / "Book.xlsx", {sheet("S")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty out, so files from the previous case do not affect the
        // count below.
        fs::remove_all(out);
        fs::create_directories(out);
        c.make(out / "Book.csv");
        // The second run finds both the planted entry and the first run's stamped file already
        // present.
        for (int run_number = 1; run_number <= 2; ++run_number) {  // and on a later run again
            const RunResult run = convert(options());
            // The four lines are the count line, the start line, the output line and the
            // completion line.
            ASSERT_EQ(run.lines.size(), 4u);
            ASSERT_EQ(run.summary.output_files.size(), 1u);
            const fs::path written = run.summary.output_files[0];
            // Both the plain stamp and the stamp followed by a three-digit suffix are accepted.
            EXPECT_TRUE(std::regex_match(written.filename().string(), std::regex("Book_[0-9]{17}(_[0-9]{3})?\\.csv")))
                << written;
            EXPECT_EQ(run.lines[2], "  出力: " + written.filename().string() + " (範囲 1x1)");
            EXPECT_EQ(run.summary.errors, 0);
            EXPECT_EQ(testsupport::read_file(written), "\"1\"\r\n");
            c.check_kept(out / "Book.csv");
        }
        // This count includes the planted entry because csv_names counts every entry type.
        EXPECT_EQ(csv_names(out).size(), 3u);  // the entry and the two outputs
    }
}

TEST_F(ConvertTest, WriteFailureOnSecondOfThreeAbandonsTheWorkbook) {
    // The second title makes a file name longer than the file system allows.
    std::string title;
    // Each "長" is 3 bytes in UTF-8, so the name Book_<title>.csv is 5 + 300 + 4 = 309 bytes.
    for (int i = 0; i < 100; ++i) title += "長";
    workbook(in / "Book.xlsx", {sheet("One"), sheet(title), sheet("Three")});
    const RunResult run = convert(options());
    // The lines are the count, start, Book_One, the error and the completion line. Three gets no
    // line, so the workbook is dropped after the failure.
    ASSERT_EQ(run.lines.size(), 5u);
    EXPECT_EQ(run.lines[2], "  出力: Book_One.csv (範囲 1x1)");
    EXPECT_EQ(run.lines[3], "  ERROR CSV書き込み失敗: Book_" + title + ".csv");
    EXPECT_EQ(run.lines[4], "完了: 処理ファイル 0/1, 出力シート 1, スキップファイル 0, エラー 1");
    // The file written before the failure stays on disk and still counts in sheets_written.
    EXPECT_EQ(csv_names(out), (std::vector<std::string>{"Book_One.csv"}));
    EXPECT_EQ(run.summary.files_processed, 0);
    EXPECT_EQ(run.summary.files_skipped, 0);
    EXPECT_EQ(run.summary.errors, 1);
    expect_invariants(run.summary);
}

TEST_F(ConvertTest, ReaderErrorWhilePlanningIsAProcessFailure) {
    // "1.2.3" is no valid number; the reader only rejects it after the workbook has opened.
    workbook(in / "broken.xlsx", {{.title = "S", .xml = worksheet_xml(R"(<row r="1"><c r="A1"><v>1.2.3</v></c></row>)")}});
    const RunResult run = convert(options());
    ASSERT_EQ(run.lines.size(), 4u);
    // A reader error at this stage is reported as "ERROR 処理失敗" and counts as an error, not as a
    // skipped file.
    EXPECT_EQ(run.lines[2].rfind("  ERROR 処理失敗: broken.xlsx (", 0), 0u) << run.lines[2];
    EXPECT_EQ(run.summary.errors, 1);
    EXPECT_EQ(run.summary.files_skipped, 0);
    EXPECT_TRUE(csv_names(out).empty());
}

TEST_F(ConvertTest, FormulaOpenFailingAloneIsOnlyAnInfoLine) {
    testsupport::write_workbook(in / "f.xlsx",
                                {.sheets = {{.title = "S", .xml = worksheet_xml(
                                     R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>A1*2</f></c></row>)")}}});
    const auto real_open = testing_hooks::open_workbook;
    // Only the Formulas opening is refused; every other mode goes to the real open, same_file
    // included.
    testing_hooks::open_workbook = [](const fs::path& path, xlsx::Mode mode, const xlsx::Workbook* same_file) {
        if (mode == xlsx::Mode::Formulas) throw xlsx::Error("formula view refused");
        return xlsx::Workbook::open(path, mode, same_file);
    };
    const RunResult run = convert(options());
    testing_hooks::open_workbook = real_open;
    // Without the formula view, B1 has no stored result and is not content, so the range stays
    // 1x1.
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "対象ファイル数: 1",
                             "[1/1] 開始: f.xlsx",
                             "  INFO 数式参照用ブックを開けません: f.xlsx (formula view refused)",
                             "  出力: f.csv (範囲 1x1)",
                             "完了: 処理ファイル 1/1, 出力シート 1, スキップファイル 0, エラー 0",
                         }));
    EXPECT_EQ(testsupport::read_file(out / "f.csv"), "\"1\"\r\n");

    // With the formula view the formula without a stored result is content, written as its text.
    const RunResult with_formulas = convert(options());
    EXPECT_EQ(testsupport::read_file(with_formulas.summary.output_files.at(0)), "\"1\",\"=A1*2\"\r\n");
}

namespace {
// What the opening hook of the next test saw and does.
namespace lending {
// Set by the hook to the workbook returned by the CachedValues opening.
const xlsx::Workbook* value_book = nullptr;
// Set by the hook to the same_file pointer that the Formulas opening receives.
const xlsx::Workbook* lent = nullptr;
fs::path replacement;  // when not empty: moved over the workbook's file between its two openings
}  // namespace lending
}  // namespace

// The formula opening takes the tables of the value opening; a file changed in
// between is read anew, and a table broken only there costs the formula view alone.
TEST_F(ConvertTest, TheFormulaOpeningTakesTheTablesOfTheValueOpening) {
    // A1 refers to shared string 0, and B1 holds the formula =A1 with no cached value, so the
    // output depends on the table passed in.
    const auto book = [](const std::string& table) {
        return testsupport::WorkbookSpec{
            .sheets = {{.title = "S", .xml = worksheet_xml(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><f>A1</f></c></row>)")}},
            .shared_strings = table};
    };
    testsupport::write_workbook(in / "f.xlsx", book(testsupport::shared_strings_xml({"<t>x</t>"})));
    const auto real_open = testing_hooks::open_workbook;
    testing_hooks::open_workbook = [](const fs::path& path, xlsx::Mode mode, const xlsx::Workbook* same_file) {
        if (mode == xlsx::Mode::Formulas) {
            lending::lent = same_file;
            // The rename runs after the value opening and before the formula opening, so only the
            // formula opening sees the replaced file.
            if (!lending::replacement.empty()) fs::rename(lending::replacement, path);
        }
        auto workbook = xlsx::Workbook::open(path, mode, same_file);
        if (mode == xlsx::Mode::CachedValues) lending::value_book = workbook.get();
        return workbook;
    };
    const RunResult run = convert(options());
    EXPECT_NE(lending::lent, nullptr);
    // The formula opening must be handed exactly the workbook from the value opening.
    EXPECT_EQ(lending::lent, lending::value_book);
    // The formula view adds B1, so the range grows from 1x1 to 1x2.
    EXPECT_EQ(run.lines.at(2), "  出力: f.csv (範囲 1x2)");
    EXPECT_EQ(testsupport::read_file(out / "f.csv"), "\"x\",\"=A1\"\r\n");

    fs::remove_all(out);
    // The replacement lies outside in, so it is never listed as an input workbook.
    lending::replacement = in.parent_path() / "replacement.xlsx";
    testsupport::write_workbook(lending::replacement, book("<?xml version=\"1.0\"?><!DOCTYPE sst []><sst/>"));
    const RunResult changed = convert(options());
    testing_hooks::open_workbook = real_open;
    lending::replacement.clear();
    EXPECT_EQ(changed.lines, (std::vector<std::string>{
                                 "対象ファイル数: 1",
                                 "[1/1] 開始: f.xlsx",
                                 "  INFO 数式参照用ブックを開けません: f.xlsx (DOCTYPE not allowed in xl/sharedStrings.xml at line 1, column 36)",
                                 "  出力: f.csv (範囲 1x1)",
                                 "完了: 処理ファイル 1/1, 出力シート 1, スキップファイル 0, エラー 0",
                             }));
    // A1 still reads "x" because the value opening read the original table before the rename.
    EXPECT_EQ(testsupport::read_file(changed.summary.output_files.at(0)), "\"x\"\r\n");
}

TEST_F(ConvertTest, FolderWithoutWorkbooks) {
    // A folder named like a workbook does not count as one.
    fs::create_directories(in / "d.xlsx");
    testsupport::write_file(in / "c.txt", "x");
    const RunResult run = convert(options());
    EXPECT_EQ(run.lines, (std::vector<std::string>{"対象のExcelファイル（.xlsx/.xlsm）が見つかりません。"}));
    // The output folder is still created even though nothing was found.
    EXPECT_TRUE(fs::is_directory(out));
    const ConversionSummary fresh;
    EXPECT_EQ(run.summary.files_total, fresh.files_total);
    EXPECT_EQ(run.summary.sheets_written, 0);
    EXPECT_FALSE(run.summary.cancelled);
    EXPECT_TRUE(run.summary.output_files.empty());
}

TEST_F(ConvertTest, SuffixFilterAndSortOrder) {
    // The excluded names are Book.xls, Book.xlsx.bak, ".xlsx", "x.xlsx." and c.txt, and none of
    // them is a valid workbook.
    for (const char* name : {"b.xlsx", "A.XLSM", "ab.xlsx", "a_b.xlsx", "~$Book1.xlsx", "9.xlsx", "a.b.XLSX",
                             "Report.XlSm", "Book.xls", "Book.xlsx.bak", ".xlsx", "x.xlsx.", "c.txt"})
        testsupport::write_file(in / name, "not a workbook");
    fs::create_directories(in / "d.xlsx");
    fs::create_symlink(in / "b.xlsx", in / "link.xlsx");
    // The folder d.xlsx and the dangling link are left out, while the link to b.xlsx is kept.
    fs::create_symlink(in / "gone", in / "dangling.xlsx");

    const RunResult run = convert(options());
    std::vector<std::string> started;
    for (const auto& line : run.lines)
        if (line.front() == '[') started.push_back(line.substr(line.find("開始: ") + std::string("開始: ").size()));
    // The sort key is the lower-cased full name. For example, '.' (0x2E) sorts before '_' (0x5F),
    // which sorts before 'b', and '~' comes after every letter.
    EXPECT_EQ(started, (std::vector<std::string>{"9.xlsx", "a.b.XLSX", "A.XLSM", "a_b.xlsx", "ab.xlsx",
                                                 "b.xlsx", "link.xlsx", "Report.XlSm", "~$Book1.xlsx"}));
    EXPECT_EQ(run.summary.files_total, 9);
    // All nine fail to open, so each counts as both skipped and an error.
    EXPECT_EQ(run.lines.back(), "完了: 処理ファイル 0/9, 出力シート 0, スキップファイル 9, エラー 9");
}

TEST_F(ConvertTest, SortKeyUsesFullUnicodeLowerCase) {
    // "Äb" lower-cases to "äb" (U+00E4), which sorts after every ASCII letter;
    // "İ" (U+0130) lower-cases to "i" and a combining dot, so it sorts among the i's.
    for (const char* name : {"Äb.xlsx", "z.xlsx", "İa.xlsx", "ia.xlsx", "j.xlsx"})
        testsupport::write_file(in / name, "x");
    const RunResult run = convert(options());
    std::vector<std::string> started;
    for (const auto& line : run.lines)
        if (line.front() == '[') started.push_back(line.substr(line.find("開始: ") + std::string("開始: ").size()));
    EXPECT_EQ(started, (std::vector<std::string>{"ia.xlsx", "İa.xlsx", "j.xlsx", "z.xlsx", "Äb.xlsx"}));
}

TEST_F(ConvertTest, InputAndOutputFolderErrors) {
    // Input missing, or a file: ValidationError before any line, output folder not created.
    for (const fs::path& input : {tmp / "missing", tmp / "file.txt"}) {
        if (input.filename() == "file.txt") testsupport::write_file(input, "x");
        std::vector<std::string> lines;
        try {
            // The arguments are an options struct of input, output and encoding, a line callback,
            // and a cancel function that never answers true.
            convert_directory({input, out, "utf-8"}, [&](const std::string& l) { lines.push_back(l); }, never);
            // This line runs only when no exception was thrown.
            ADD_FAILURE() << "no error for " << input;
        } catch (const tabulon::ValidationError& e) {
            EXPECT_EQ(e.message, "入力フォルダが存在しません。");
            EXPECT_EQ(e.user_message, "入力フォルダが存在しません。");
            // A path that exists but is a file gets the same code as a missing one.
            EXPECT_EQ(e.code, "INPUT_DIR_NOT_FOUND");
            EXPECT_EQ(e.detail, "input_dir=" + input.string());
            EXPECT_FALSE(e.fatal);
        }
        EXPECT_TRUE(lines.empty());
        // Validation happens before the output folder is created.
        EXPECT_FALSE(fs::exists(out));
    }

    // Output path naming a file: the file system's error, before any line.
    workbook(in / "a.xlsx", {sheet("S")});
    testsupport::write_file(tmp / "out_file", "x");
    std::vector<std::string> lines;
    // The filesystem_error passes through unchanged; it is not turned into a ValidationError.
    EXPECT_THROW(convert_directory({in, tmp / "out_file", "utf-8"},
                                   [&](const std::string& l) { lines.push_back(l); }, never),
                 fs::filesystem_error);
    EXPECT_TRUE(lines.empty());
}

TEST_F(ConvertTest, OutputIntoTheInputFolder) {
    workbook(in / "a.xlsx", {sheet("S")});
    const RunResult first = convert({in, in, "utf-8"});
    EXPECT_EQ(first.summary.output_files, (std::vector<fs::path>{in / "a.csv"}));
    const RunResult second = convert({in, in, "utf-8"});
    // a.csv from the first run has a suffix that is not a workbook suffix, so the total stays at
    // 1.
    EXPECT_EQ(second.summary.files_total, 1);  // the CSV file of the first run is no workbook
}

TEST_F(ConvertTest, CancellationAtEveryPoll) {
    // Three workbooks: one with a hidden sheet and two sheets of two rows, one that fails to open,
    // one with one sheet; a CancelFn answering true at its n-th call, for every n.
    const std::string two_rows =
        worksheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>)");
    testsupport::write_workbook(in / "a.xlsx", {.sheets = {sheet("H", "hidden"), {.title = "S1", .xml = two_rows},
                                                         {.title = "S2", .xml = two_rows}}});
    testsupport::write_file(in / "b.xlsx", "x");
    workbook(in / "c.xlsx", {sheet("T")});

    const RunResult full = convert(options());
    ASSERT_FALSE(full.summary.cancelled);
    int total_polls = 0;
    // The comma expression counts the call and then answers false, so the whole run is polled
    // without being cancelled.
    convert_directory(options(), [](const std::string&) {}, [&] { return ++total_polls, false; });
    fs::remove_all(out);
    // Polls: a: workbook, 3 sheets, 2+2 rows, 2 files; b: workbook; c: workbook, sheet, row, file.
    EXPECT_EQ(total_polls, 1 + 3 + 4 + 2 + 1 + 1 + 1 + 1 + 1);

    for (int n = 1; n <= total_polls; ++n) {
        fs::remove_all(out);
        int calls = 0;
        const RunResult run = convert(options(), [&] { return ++calls == n; });
        SCOPED_TRACE("cancel at poll " + std::to_string(n));
        // Exactly n calls means the converter stops polling after the first true answer.
        EXPECT_EQ(calls, n) << "asked again after the first true answer";
        EXPECT_TRUE(run.summary.cancelled);
        EXPECT_EQ(run.lines.back(), "キャンセル要求を受け付けました。");
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "キャンセル要求を受け付けました。"), 1);
        EXPECT_EQ(run.summary.files_total, 3);
        expect_invariants(run.summary);
        // Cancelling at poll 11 or earlier stops the run before b is opened; from poll 12 on, b's
        // failed open has already counted.
        EXPECT_EQ(run.summary.errors, n > 11 ? 1 : 0);
    }

    // First poll: the count line and the cancellation line, nothing else counted.
    fs::remove_all(out);
    const RunResult first = convert(options(), [] { return true; });
    // The first poll comes before the "[1/3] 開始" line, so only the count line precedes the
    // cancellation line.
    EXPECT_EQ(first.lines, (std::vector<std::string>{"対象ファイル数: 3", "キャンセル要求を受け付けました。"}));
    EXPECT_EQ(first.summary.files_processed + first.summary.files_skipped + first.summary.errors, 0);
}

TEST_F(ConvertTest, CancellationBeforeTheSecondFileKeepsTheFirst) {
    workbook(in / "a.xlsx", {sheet("S1"), sheet("S2")});
    int calls = 0;
    // Polls: workbook, sheet S1, its row, sheet S2, its row, file 1, file 2.
    const RunResult run = convert(options(), [&] { return ++calls == 7; });
    EXPECT_EQ(run.summary.output_files, (std::vector<fs::path>{out / "a_S1.csv"}));
    EXPECT_EQ(run.summary.sheets_written, 1);
    // The workbook never finished, so it is not processed, but the file already written is kept.
    EXPECT_EQ(run.summary.files_processed, 0);
    EXPECT_TRUE(run.summary.cancelled);
}
