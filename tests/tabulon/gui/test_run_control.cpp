// Run control: the input check on a click, the road of a failed run, and the
// window's handling of a run's end.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QRegularExpression>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_support.h"
#include "tabulon/errors.h"
#include "workbook_builder.h"

using guitest::DialogAnswerer;
using guitest::LogCapture;
using guitest::qtext;
using guitest::Window;
namespace fs = std::filesystem;

namespace {

// Four-entry vectors to compare with controls_enabled(), which reports the four controls that
// _set_running switches.
const std::vector<bool> kEnabled(4, true);
const std::vector<bool> kDisabled(4, false);

// Denies access to everything below `dir` while it lives: as root the
// effective user becomes nobody, otherwise the folder loses its permissions.
class AccessDenied {
public:
    // switched_ records whether seteuid succeeded, and the destructor restores root only in that
    // case.
    explicit AccessDenied(const fs::path& dir) : dir_(dir) {
        if (::geteuid() == 0) {
            switched_ = ::seteuid(65534) == 0;
        } else {
            fs::permissions(dir_, fs::perms::none);
        }
    }
    ~AccessDenied() {
        if (switched_) {
            // If root cannot be regained, the process aborts rather than carry on under the
            // switched user.
            if (::seteuid(0) != 0) std::abort();
        } else {
            // owner_all gives the owner read, write and search back, which is not necessarily the
            // mode the folder had before.
            fs::permissions(dir_, fs::perms::owner_all);
        }
    }

private:
    fs::path dir_;
    bool switched_ = false;
};

}  // namespace

// The logger line carries the detail in parentheses, while the box shows the message alone; for
// the missing case the detail has no trailing slash.
TEST(MainWindowRunControl, FailedCheckWarnsAndStartsNothing) {
    const testsupport::TempDir dir;
    struct Case {
        const char* label;
        QString input;
        std::string logger_line;
        QString box_text;
    };
    const Case cases[] = {
        {"blank", QStringLiteral(" \u3000 "), "ERROR 入力フォルダを選択してください。 (input_dir is empty)",
         "入力フォルダを選択してください。"},
        {"missing", qtext(dir / "missing") + "/",
         "ERROR 入力フォルダが存在しません。 (input_dir=" + (dir / "missing").string() + ")",
         "入力フォルダが存在しません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DialogAnswerer answerer;
        Window window;
        // A failed check must not clear the pane; clearing happens only after the check passes.
        window.show_lines({"line of an earlier run"});
        window.input_edit()->setText(c.input);
        // The capture starts after setup, so it holds only what the click logs.
        const LogCapture log;

        window.run_button()->click();

        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].kind, "message");
        EXPECT_EQ(answerer.seen()[0].title, "入力エラー");
        EXPECT_EQ(answerer.seen()[0].text, c.box_text);
        EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logger_line});
        EXPECT_EQ(window.pane_lines(), QStringList{"line of an earlier run"});
        EXPECT_EQ(window.controls_enabled(), kEnabled);
        // A failed check starts no thread and leaves the controls enabled.
        EXPECT_FALSE(window.has_run_thread());
    }
}

// An input path that cannot be examined is no ValidationError; the click must
// still end in a clear warning and not take the process down.
TEST(MainWindowRunControl, InputThatCannotBeExaminedIsReportedAsAnInputError) {
    const testsupport::TempDir dir;
    // The input folder sits below locked, so removing access to locked makes the input folder
    // impossible to examine.
    fs::create_directories(dir / "locked/in");
    DialogAnswerer answerer;
    Window window;
    window.input_edit()->setText(qtext(dir / "locked/in"));
    const LogCapture log;
    {
        const AccessDenied denied(dir / "locked");
        // The call shows that the failure is a filesystem_error and not a ValidationError, which
        // is the case the click must still turn into a warning.
        EXPECT_THROW(window._build_options(), std::filesystem::filesystem_error);
        window.run_button()->click();
    }
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "入力エラー");
    // Only the presence of the path in the box text is required, not its exact wording.
    EXPECT_TRUE(answerer.seen()[0].text.contains(qtext(dir / "locked/in")))
        << answerer.seen()[0].text.toStdString();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Unlike a ValidationError, this logger line is just "ERROR " followed by the box text, with
    // no detail in parentheses.
    EXPECT_EQ(lines[0], "ERROR " + answerer.seen()[0].text.toStdString());
    EXPECT_FALSE(window.has_run_thread());
    EXPECT_EQ(window.controls_enabled(), kEnabled);
}

// The output path names a file, so the run fails after the window's check
// with an error outside the system's family.
TEST(MainWindowRunControl, FailedRunIsReportedInPaneLoggerAndCriticalBox) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    testsupport::write_file(dir / "taken", "a file");
    DialogAnswerer answerer;
    Window window;
    window.input_edit()->setText(qtext(dir / "in"));
    window.output_edit()->setText(qtext(dir / "taken"));

    for (int round = 0; round < 2; ++round) {  // a second run starts afresh
        SCOPED_TRACE(round);
        const LogCapture log;
        window.run_button()->click();
        // Straight after the click the controls are disabled and the thread already exists, before
        // any event is handled.
        EXPECT_EQ(window.controls_enabled(), kDisabled);
        EXPECT_TRUE(window.has_run_thread());
        // wait_until handles events until the controls come back, which happens when the thread
        // ends.
        ASSERT_TRUE(guitest::wait_until([&] { return window.controls_enabled() == kEnabled; }));

        const QStringList pane = window.pane_lines();
        ASSERT_EQ(pane.size(), 2);
        // The captured timestamp is reused to check the logger's start line.
        const auto start =
            QRegularExpression("^開始: (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)$").match(pane[0]);
        ASSERT_TRUE(start.hasMatch()) << pane[0].toStdString();
        // The pane shows a general message instead of the text of the caught error.
        EXPECT_EQ(pane[1], "ERROR: 変換処理中に予期しないエラーが発生しました。");

        // The box may appear after the controls are re-enabled, so the test waits for round+1
        // boxes.
        ASSERT_TRUE(guitest::wait_until([&] { return answerer.seen().size() == size_t(round + 1); }));
        const auto& box = answerer.seen().back();
        EXPECT_EQ(box.title, "処理エラー");
        EXPECT_EQ(box.text, "変換処理中に予期しないエラーが発生しました。");
        EXPECT_EQ(box.icon, QMessageBox::Critical);

        const auto lines = log.lines();
        // There are three logger lines: the INFO start line, the worker's ERROR line with the
        // caught error's text in parentheses, and the window's ERROR line without it.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "INFO 変換開始: " + start.captured(1).toStdString());
        const std::string worker_prefix = "ERROR 変換処理で予期しないエラーが発生しました。 (";
        // An rfind at position 0 that returns 0 means the line starts with the prefix.
        EXPECT_EQ(lines[1].rfind(worker_prefix, 0), 0u) << lines[1];
        // Longer than the prefix plus one means at least one character stands between "(" and the
        // closing ")".
        EXPECT_GT(lines[1].size(), worker_prefix.size() + 1) << "the caught error's own text is missing";
        EXPECT_EQ(lines[1].back(), ')');
        EXPECT_EQ(lines[2], "ERROR 変換処理で予期しないエラーが発生しました。");
        // The thread must be gone before the next round, so that round starts with no run thread.
        ASSERT_TRUE(guitest::wait_until([&] { return !window.has_run_thread(); }));
    }
}

// _on_finished only writes a logger line: no pane line, no box, and the controls stay as
// _set_running left them.
TEST(MainWindowRunControl, FinishedRunWritesOnlyTheLoggerLine) {
    guitest::app();
    struct Case {
        const char* label;
        tabulon::core::ConversionSummary summary;
        std::string line;
    };
    // Only files_processed, sheets_written, files_skipped and errors reach the line, so
    // files_total=9 and sheets_skipped_hidden=7 do not appear: "files=2 sheets=15 skipped=1
    // errors=3".
    tabulon::core::ConversionSummary counted;
    counted.files_total = 9;
    counted.files_processed = 2;
    counted.sheets_written = 15;
    counted.files_skipped = 1;
    counted.errors = 3;
    counted.sheets_skipped_hidden = 7;
    // The copy keeps the counts, but cancelled replaces the whole counted line with the
    // cancellation line.
    tabulon::core::ConversionSummary cancelled = counted;
    cancelled.cancelled = true;
    const Case cases[] = {
        {"counted", counted, "INFO 変換完了: files=2 sheets=15 skipped=1 errors=3"},
        {"empty", {}, "INFO 変換完了: files=0 sheets=0 skipped=0 errors=0"},
        {"cancelled", cancelled, "INFO 変換キャンセル"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DialogAnswerer answerer;
        Window window;
        window._append_log("progress");
        window._set_running(true);
        const LogCapture log;
        window._on_finished(c.summary);
        // The predicate is never true, so this just handles events for 50 ms, giving any queued
        // reaction time to show up.
        guitest::wait_until([] { return false; }, 50);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(window.pane_lines(), QStringList{"progress"});
        EXPECT_TRUE(answerer.seen().empty());
        EXPECT_EQ(window.controls_enabled(), kDisabled);  // they come back with the thread's end
    }
}

// The box and pane show user_message when it is non-empty and message otherwise; the logger always
// gets message.
TEST(MainWindowRunControl, FailedRunShowsTheUserMessageAndLogsTheMessage) {
    struct Case {
        const char* label;
        tabulon::gui::ErrorHandle error;
        QString shown;
        std::string logged;
    };
    const Case cases[] = {
        {"user message",
         std::make_shared<tabulon::ToviSystemError>("内部の説明",
                                                    tabulon::ErrorSettings{.user_message = "利用者向け"}),
         "利用者向け", "ERROR 内部の説明"},
        {"empty user message",
         std::make_shared<tabulon::ToviSystemError>("内部の説明", tabulon::ErrorSettings{.user_message = ""}),
         "内部の説明", "ERROR 内部の説明"},
        {"no user message", std::make_shared<tabulon::ToviUserError>("説明だけ"), "説明だけ",
         "ERROR 説明だけ"},
        {"validation error",
         std::make_shared<tabulon::ValidationError>("入力フォルダが存在しません。",
                                                    tabulon::ValidationSettings{.detail = "input_dir=/x"}),
         "入力フォルダが存在しません。", "ERROR 入力フォルダが存在しません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DialogAnswerer answerer;
        Window window;
        const LogCapture log;
        window._on_failed(c.error);
        // The pane line is "ERROR: " followed by the shown text.
        EXPECT_EQ(window.pane_lines(), QStringList{"ERROR: " + c.shown});
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].title, "処理エラー");
        EXPECT_EQ(answerer.seen()[0].text, c.shown);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged});
    }
}

// With no run thread, cleanup only re-enables the controls and leaves the pane as it was.
TEST(MainWindowRunControl, CleanupWithoutARunOnlyEnablesTheControls) {
    guitest::app();
    Window window;
    window.show_lines({"kept"});
    window._set_running(true);
    window._cleanup_worker();
    EXPECT_EQ(window.controls_enabled(), kEnabled);
    EXPECT_EQ(window.pane_lines(), QStringList{"kept"});
    EXPECT_FALSE(window.has_run_thread());
}
