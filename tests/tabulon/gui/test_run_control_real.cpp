// Whole runs through the conversion core: the window's lines, the logger's
// lines and the CSV files of a run, a folder that vanishes after the check,
// cancellation through the worker, and closing the window during a long run.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "tabulon/errors.h"
#include "tabulon/gui/worker.h"
#include "workbook_builder.h"

using guitest::DialogAnswerer;
using guitest::LogCapture;
using guitest::qtext;
using guitest::Window;
using tabulon::gui::ConvertWorker;
using tabulon::gui::ErrorHandle;
namespace fs = std::filesystem;

namespace {

std::string column_letter(int col) { return std::string(1, static_cast<char>('A' + col)); }

// Worksheet rows of inline texts: rows[r][c] goes to the cell of row r+1, column c+1.
std::string sheet_of(const std::vector<std::vector<std::string>>& rows) {
    std::string xml;
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::string row = std::to_string(r + 1);
        xml += "<row r=\"" + row + "\">";
        for (size_t c = 0; c < rows[r].size(); ++c)
            xml += "<c r=\"" + column_letter(static_cast<int>(c)) + row + "\" t=\"inlineStr\"><is><t>" +
                   testsupport::xml_escape(rows[r][c]) + "</t></is></c>";
        xml += "</row>";
    }
    return testsupport::worksheet_xml(xml);
}

std::vector<std::vector<std::string>> grid(int rows, int cols) {
    std::vector<std::vector<std::string>> out(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            out[r].push_back(std::string("r").append(std::to_string(r + 1)).append("c").append(std::to_string(c + 1)));
    return out;
}

void write_book(const fs::path& path, const std::vector<testsupport::SheetSpec>& sheets) {
    testsupport::WorkbookSpec spec;
    spec.sheets = sheets;
    testsupport::write_workbook(path, spec);
}

void write_single_sheet_book(const fs::path& path, const std::vector<std::vector<std::string>>& rows) {
    write_book(path, {{.title = "Sheet1", .xml = sheet_of(rows)}});
}

// The folder `dir`/in with one workbook, flood.xlsx, of `sheets` one-cell
// sheets S1, S2, ...: a run of it sends a line per sheet. The window is set to
// convert it into `dir`/out.
void prepare_flood(const fs::path& dir, int sheets, Window& window) {
    fs::create_directory(dir / "in");
    std::vector<testsupport::SheetSpec> specs;
    const std::string xml = sheet_of({{"x"}});
    for (int i = 1; i <= sheets; ++i)
        specs.push_back({.title = std::string("S").append(std::to_string(i)), .xml = xml});
    write_book(dir / "in/flood.xlsx", specs);
    window.input_edit()->setText(qtext(dir / "in"));
    window.output_edit()->setText(qtext(dir / "out"));
}

int files_in(const fs::path& dir) {
    std::error_code ec;
    int count = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

// Holds the GUI thread, handling nothing, until `done` holds (at most 60 s), so
// that what the run sends meanwhile waits for the window all at once.
void hold_gui_thread_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Calls `on_enabled` on the GUI thread as soon as `widget` becomes enabled.
class EnabledWatch : public QObject {
public:
    EnabledWatch(QWidget* widget, std::function<void()> on_enabled)
        : widget_(widget), on_enabled_(std::move(on_enabled)) {
        widget_->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::EnabledChange && widget_->isEnabled()) on_enabled_();
        return false;
    }

private:
    QWidget* widget_;
    std::function<void()> on_enabled_;
};

std::vector<std::string> prefixed(const std::string& prefix, const QStringList& lines) {
    std::vector<std::string> out;
    for (const QString& line : lines) out.push_back(prefix + line.toStdString());
    return out;
}

}  // namespace

TEST(MainWindowRealRun, RunWritesItsLinesAndCsvFiles) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    write_book(dir / "in/Book1.xlsx",
               {
                   {.title = "Main", .xml = sheet_of({{"名前", "値"}, {"日本", "say \"hi\""}})},
                   {.title = "Hidden", .xml = sheet_of({{"x"}}), .state = "hidden"},
                   {.title = "Empty", .xml = testsupport::worksheet_xml("")},
               });
    write_book(dir / "in/Data.xlsx", {
                                         {.title = "First", .xml = sheet_of({{"x", "y", "z"}})},
                                         {.title = "Second", .xml = sheet_of({{"1"}, {"2"}, {"3"}})},
                                     });
    DialogAnswerer answerer;
    Window window;
    window.input_edit()->setText(qtext(dir / "in"));
    window.output_edit()->setText(qtext(dir / "out"));
    window.encoding_combo()->setCurrentIndex(2);  // UTF-8 with BOM
    std::vector<std::vector<bool>> states_during_run;
    QObject::connect(window.log_text(), &QTextEdit::textChanged, [&] {
        if (window.pane_lines().size() >= 2) states_during_run.push_back(window.controls_enabled());
    });
    const LogCapture log;

    window.run_and_wait();

    const QStringList core_lines = {
        "対象ファイル数: 2",
        "[1/2] 開始: Book1.xlsx",
        "  SKIP 非表示シート: Hidden",
        "  SKIP 空シート: Empty",
        "  出力: Book1.csv (範囲 2x2)",
        "[2/2] 開始: Data.xlsx",
        "  出力: Data_First.csv (範囲 1x3)",
        "  出力: Data_Second.csv (範囲 3x1)",
        "完了: 処理ファイル 2/2, 出力シート 3, スキップファイル 0, エラー 0",
    };
    QStringList pane = window.pane_lines();
    ASSERT_FALSE(pane.isEmpty());
    const auto start =
        QRegularExpression("^開始: (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)$").match(pane.takeFirst());
    ASSERT_TRUE(start.hasMatch());
    EXPECT_EQ(pane, core_lines);

    std::vector<std::string> expected_log = {"INFO 変換開始: " + start.captured(1).toStdString()};
    for (const std::string& line : prefixed("INFO ", core_lines)) expected_log.push_back(line);
    expected_log.push_back("INFO 変換完了: files=2 sheets=3 skipped=0 errors=0");
    EXPECT_EQ(log.lines(), expected_log);

    EXPECT_EQ(testsupport::read_file(dir / "out/Book1.csv"),
              "\xEF\xBB\xBF\"名前\",\"値\"\r\n\"日本\",\"say \"\"hi\"\"\"\r\n");
    EXPECT_EQ(testsupport::read_file(dir / "out/Data_First.csv"), "\xEF\xBB\xBF\"x\",\"y\",\"z\"\r\n");
    EXPECT_EQ(testsupport::read_file(dir / "out/Data_Second.csv"), "\xEF\xBB\xBF\"1\"\r\n\"2\"\r\n\"3\"\r\n");

    ASSERT_FALSE(states_during_run.empty());
    for (const auto& state : states_during_run) EXPECT_EQ(state, std::vector<bool>(4, false));
    EXPECT_EQ(window.controls_enabled(), std::vector<bool>(4, true));
    EXPECT_TRUE(answerer.seen().empty());
    EXPECT_TRUE(guitest::wait_until([&] { return !window.has_run_thread(); }));
}

TEST(MainWindowRealRun, EveryProgressLineArrivesBeforeTheRunsEnd) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    constexpr int kBooks = 30;
    for (int i = 0; i < kBooks; ++i) {
        const std::string name = std::string("b").append(std::to_string(100 + i));
        write_single_sheet_book(dir / "in" / (name + ".xlsx"), {{name}});
    }
    DialogAnswerer answerer;
    Window window;
    window.input_edit()->setText(qtext(dir / "in"));
    const LogCapture log;

    window.run_and_wait();

    const QStringList pane = window.pane_lines();
    ASSERT_EQ(pane.size(), 2 + 2 * kBooks + 1);
    EXPECT_EQ(pane.last(), "完了: 処理ファイル 30/30, 出力シート 30, スキップファイル 0, エラー 0");
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "INFO 変換完了: files=30 sheets=30 skipped=0 errors=0");
    EXPECT_EQ(testsupport::read_file(dir / "in/b129.csv"), "\"b129\"\r\n");  // cp932, into the input folder
    EXPECT_TRUE(answerer.seen().empty());
}

// Lines that arrive together go into the pane together: a flood costs the
// GUI thread a few edits of the pane, not one per line, and every line is
// there, in order, when the run's end is handled.
TEST(MainWindowRealRun, AFloodOfLinesGoesIntoThePaneInOrderInAFewEdits) {
    const testsupport::TempDir dir;
    constexpr int kSheets = 3000;
    DialogAnswerer answerer;
    Window window;
    prepare_flood(dir.path(), kSheets, window);
    int edits = 0;
    QObject::connect(window.log_text(), &QTextEdit::textChanged, [&] { ++edits; });
    QStringList pane_at_end;
    const EnabledWatch watch(window.run_button(), [&] { pane_at_end = window.pane_lines(); });
    const LogCapture log;

    window.run_button()->click();
    hold_gui_thread_until([&] {
        const auto lines = log.lines();
        return !lines.empty() && lines.back().starts_with("INFO 完了: ");
    });
    ASSERT_TRUE(guitest::wait_until([&] { return window.run_button()->isEnabled(); }));

    QStringList expected = {"対象ファイル数: 1", "[1/1] 開始: flood.xlsx"};
    for (int i = 1; i <= kSheets; ++i) expected << QStringLiteral("  出力: flood_S%1.csv (範囲 1x1)").arg(i);
    expected << QStringLiteral("完了: 処理ファイル 1/1, 出力シート %1, スキップファイル 0, エラー 0").arg(kSheets);
    ASSERT_FALSE(pane_at_end.isEmpty());
    EXPECT_TRUE(pane_at_end.takeFirst().startsWith("開始: "));
    EXPECT_EQ(pane_at_end, expected);
    EXPECT_EQ(window.pane_lines().size(), expected.size() + 1);
    // The pane's clearing, the start line, what arrived while the thread was
    // held, and what came after it.
    EXPECT_LE(edits, 4);
    EXPECT_TRUE(answerer.seen().empty());
}

// A close that arrives while thousands of lines wait for the window is
// handled in its turn, without waiting for the pane to take them in one by
// one: the run stops at its next poll, before it has written every file.
TEST(MainWindowRealRun, ClosingTheWindowDuringAFloodStopsTheRun) {
    const testsupport::TempDir dir;
    constexpr int kSheets = 6000;
    DialogAnswerer answerer;
    auto* window = new Window;
    prepare_flood(dir.path(), kSheets, *window);
    window->show();
    const LogCapture log;

    // As run() does: the event loop runs until the last window is closed.
    QTimer::singleShot(0, window, [&] {
        window->run_button()->click();
        hold_gui_thread_until([&] { return files_in(dir / "out") >= kSheets / 2; });
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    });
    QTimer watchdog;
    watchdog.callOnTimeout([] { QApplication::quit(); });
    watchdog.start(60000);
    QApplication::exec();
    const bool closed = !window->isVisible();
    delete window;

    ASSERT_TRUE(closed) << "the close was not handled within 60 s";
    EXPECT_LT(files_in(dir / "out"), kSheets);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO キャンセル要求を受け付けました。"), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO キャンセル中... 現在処理中の単位が終わり次第停止します。"), 1);
}

TEST(MainWindowRealRun, FolderRemovedAfterTheCheckEndsInTheCriticalBox) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    DialogAnswerer answerer;
    Window window;
    window.input_edit()->setText(qtext(dir / "in"));
    window.show_lines({"line of an earlier run"});
    // The pane is cleared after the window's check and before the run's thread starts.
    bool removed = false;
    QObject::connect(window.log_text(), &QTextEdit::textChanged, [&] {
        if (!removed) removed = fs::remove(dir / "in");
    });
    const LogCapture log;

    window.run_and_wait();

    ASSERT_TRUE(removed);
    const QStringList pane = window.pane_lines();
    ASSERT_EQ(pane.size(), 2);
    EXPECT_TRUE(pane[0].startsWith("開始: "));
    EXPECT_EQ(pane[1], "ERROR: 入力フォルダが存在しません。");
    ASSERT_TRUE(guitest::wait_until([&] { return !answerer.seen().empty(); }));
    EXPECT_EQ(answerer.seen()[0].title, "処理エラー");
    EXPECT_EQ(answerer.seen()[0].text, "入力フォルダが存在しません。");
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "ERROR 入力フォルダが存在しません。 (入力フォルダが存在しません。)");
    EXPECT_EQ(lines[2], "ERROR 入力フォルダが存在しません。");
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(window.controls_enabled(), std::vector<bool>(4, true));
}

TEST(ConvertWorkerRealRun, EmptyFolderFinishesWithAZeroSummary) {
    guitest::app();
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    ConvertWorker worker({.input_dir = dir / "in", .output_dir = dir / "out", .encoding = "cp932"});
    guitest::WorkerSignals received(worker);
    worker.run();
    EXPECT_TRUE(received.failed.empty());
    ASSERT_EQ(received.finished.size(), 1u);
    const auto& s = received.finished[0];
    EXPECT_EQ(std::vector<int>({s.files_total, s.files_processed, s.files_skipped, s.sheets_written,
                                s.sheets_skipped_hidden, s.sheets_skipped_empty, s.errors}),
              std::vector<int>(7, 0));
    EXPECT_FALSE(s.cancelled);
    EXPECT_EQ(received.lines, QStringList{"対象のExcelファイル（.xlsx/.xlsm）が見つかりません。"});
}

TEST(ConvertWorkerRealRun, MissingInputFolderFailsWithTheCoresOwnError) {
    guitest::app();
    const testsupport::TempDir dir;
    ConvertWorker worker({.input_dir = dir / "gone", .output_dir = dir / "out", .encoding = "cp932"});
    guitest::WorkerSignals received(worker);
    const LogCapture log;
    worker.run();
    EXPECT_TRUE(received.finished.empty());
    ASSERT_EQ(received.failed.size(), 1u);
    const auto* error = dynamic_cast<const tabulon::ValidationError*>(received.failed[0].get());
    ASSERT_NE(error, nullptr) << "the error keeps its class";
    EXPECT_EQ(error->code, "INPUT_DIR_NOT_FOUND");
    EXPECT_EQ(error->detail, "input_dir=" + (dir / "gone").string());
    EXPECT_EQ(error->user_message, "入力フォルダが存在しません。");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR 入力フォルダが存在しません。 (入力フォルダが存在しません。)"});
}

TEST(ConvertWorkerRealRun, LinesWithPercentSignsPassUnchanged) {
    guitest::app();
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    write_single_sheet_book(dir / "in/100%s.xlsx", {{"%s"}});
    ConvertWorker worker({.input_dir = dir / "in", .output_dir = dir / "out", .encoding = "utf-8"});
    guitest::WorkerSignals received(worker);
    const LogCapture log;
    worker.run();
    ASSERT_GE(received.lines.size(), 2);
    EXPECT_EQ(received.lines[1], "[1/1] 開始: 100%s.xlsx");
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "INFO [1/1] 開始: 100%s.xlsx");
}

// The window never cancels; a caller on the GUI thread that does is heard at
// the core's next poll, and the run still ends through finished.
TEST(ConvertWorkerRealRun, CancelDuringARunEndsItAtTheNextPoll) {
    guitest::app();
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    for (const char* name : {"a", "b", "c"})
        write_single_sheet_book(dir / "in" / (std::string(name) + ".xlsx"), {{name}});
    QThread thread;
    auto* worker =
        new ConvertWorker({.input_dir = dir / "in", .output_dir = dir / "out", .encoding = "utf-8"});
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &ConvertWorker::run);
    guitest::WorkerSignals received(*worker);
    // The run waits at the start of its second workbook until the GUI thread has asked it to stop.
    std::promise<void> reached, asked;
    std::future<void> reached_future = reached.get_future();
    std::future<void> asked_future = asked.get_future();
    QObject::connect(worker, &ConvertWorker::log, [&](const QString& line) {
        if (line.startsWith("[2/3]")) {
            reached.set_value();
            asked_future.wait();
        }
    });
    QObject::connect(worker, &ConvertWorker::finished, &thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(worker, &ConvertWorker::failed, &thread, &QThread::quit, Qt::DirectConnection);
    const LogCapture log;

    thread.start();
    const bool second_started =
        reached_future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    worker->cancel();
    asked.set_value();
    const bool ended = thread.wait(QDeadlineTimer(30000));
    if (!ended) {
        thread.quit();
        thread.wait();
    }
    delete worker;
    ASSERT_TRUE(second_started) << received.lines.join("\n").toStdString();
    ASSERT_TRUE(ended);

    const QString notice = "キャンセル中... 現在処理中の単位が終わり次第停止します。";
    EXPECT_EQ(received.lines,
              (QStringList{"対象ファイル数: 3", "[1/3] 開始: a.xlsx", "  出力: a.csv (範囲 1x1)",
                           "[2/3] 開始: b.xlsx", notice, "キャンセル要求を受け付けました。"}));
    EXPECT_TRUE(received.failed.empty());
    ASSERT_EQ(received.finished.size(), 1u);
    const auto& s = received.finished[0];
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(s.files_total, 3);
    EXPECT_EQ(s.files_processed, 1);
    EXPECT_EQ(s.output_files, std::vector<fs::path>{dir / "out/a.csv"});
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO " + notice.toStdString()), lines.end());
}

// Closing the window while a run goes on: the run is asked to stop, the
// window waits for its thread, and every CSV file written is complete.
TEST(MainWindowRealRun, ClosingTheWindowDuringALongRunStopsItCleanly) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    constexpr int kBooks = 12, kRows = 3000, kCols = 6;
    const auto rows = grid(kRows, kCols);
    for (int i = 0; i < kBooks; ++i)
        write_single_sheet_book(dir / "in" / std::string("book").append(std::to_string(10 + i)).append(".xlsx"), rows);
    DialogAnswerer answerer;
    auto* window = new Window;
    window->input_edit()->setText(qtext(dir / "in"));
    window->output_edit()->setText(qtext(dir / "out"));
    window->show();
    const LogCapture log;

    window->run_button()->click();
    ASSERT_TRUE(
        guitest::wait_until([&] { return window->pane_lines().contains("[2/12] 開始: book11.xlsx"); }));
    ASSERT_FALSE(window->run_button()->isEnabled()) << "the run ended too soon to be interrupted";
    window->close();
    delete window;  // what run() does once the event loop has ended

    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO キャンセル要求を受け付けました。"), lines.end());
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        ++files;
        const std::string csv = testsupport::read_file(entry.path());
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kRows) << entry.path();
        EXPECT_TRUE(csv.ends_with("\"r3000c6\"\r\n")) << entry.path();
    }
    EXPECT_GE(files, 1);
    EXPECT_LT(files, kBooks);
}
