// The conversion worker: cancellation flag and notice, the generic error for
// a failure outside the system's family, and a failure report that fails.

#include <gtest/gtest.h>

#include <QThread>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_support.h"
#include "tabulon/errors.h"
#include "tabulon/gui/worker.h"
#include "workbook_builder.h"

using guitest::LogCapture;
using tabulon::gui::ConvertWorker;
using tabulon::gui::ErrorHandle;
namespace fs = std::filesystem;

namespace {

// The text each cancel call emits as a line and also logs at INFO level.
const char* const kNotice = "キャンセル中... 現在処理中の単位が終わり次第停止します。";

// Options whose output folder cannot be created: the path names a file.
tabulon::core::ConversionOptions unwritable_output(const testsupport::TempDir& dir) {
    // The input folder exists and is empty, so only the output path is broken.
    fs::create_directory(dir / "in");
    // A regular file sits at the output path, so no folder can be created there.
    testsupport::write_file(dir / "taken", "a file");
    return {.input_dir = dir / "in", .output_dir = dir / "taken", .encoding = "utf-8"};
}

}  // namespace

TEST(ConvertWorker, CancelSetsTheFlagAndWritesTheNoticeEachTime) {
    guitest::app();
    ConvertWorker worker({.input_dir = "in", .output_dir = "out", .encoding = "cp932"});
    EXPECT_EQ(worker.parent(), nullptr);
    guitest::WorkerSignals received(worker);
    const LogCapture log;
    EXPECT_FALSE(worker.is_cancelled());
    // Two calls in a row: the flag stays set, and each call emits and logs the notice again, as
    // the two-entry lists below check.
    worker.cancel();
    EXPECT_TRUE(worker.is_cancelled());
    worker.cancel();
    EXPECT_TRUE(worker.is_cancelled());
    EXPECT_EQ(received.lines, (QStringList{kNotice, kNotice}));
    const std::string logged = std::string("INFO ") + kNotice;
    EXPECT_EQ(log.lines(), (std::vector<std::string>{logged, logged}));
    // Cancelling alone sends neither finished nor failed.
    EXPECT_TRUE(received.finished.empty());
    EXPECT_TRUE(received.failed.empty());
}

TEST(ConvertWorker, ErrorOutsideTheFamilyBecomesTheGenericFailure) {
    guitest::app();
    const testsupport::TempDir dir;
    ConvertWorker worker(unwritable_output(dir));
    guitest::WorkerSignals received(worker);
    const LogCapture log;

    // run is called directly on this thread, with no QThread involved.
    worker.run();

    EXPECT_TRUE(received.finished.empty());
    ASSERT_EQ(received.failed.size(), 1u);
    const ErrorHandle& error = received.failed[0];
    ASSERT_NE(error, nullptr);
    // A null cast shows the error is not the user-error subtype.
    EXPECT_EQ(dynamic_cast<const tabulon::ToviUserError*>(error.get()), nullptr) << "a plain ToviSystemError";
    EXPECT_EQ(error->code, "WORKER_UNEXPECTED_ERROR");
    EXPECT_EQ(error->message, "変換処理で予期しないエラーが発生しました。");
    EXPECT_EQ(error->user_message, "変換処理中に予期しないエラーが発生しました。");
    EXPECT_FALSE(error->fatal);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "ERROR 変換処理で予期しないエラーが発生しました。 (";
    // rfind with start 0 tests for a prefix; the caught error's text follows it in parentheses.
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    // At least two characters must follow the prefix, more than an opening parenthesis alone.
    EXPECT_GT(lines[0].size(), prefix.size() + 1) << "the caught error's own text is missing";
}

// A failure report that itself fails must neither escape run (which would end
// the process) nor leave the run's thread waiting for a quit that never comes.
TEST(ConvertWorker, FailingFailureReportStillEndsTheRunsThread) {
    guitest::app();
    const testsupport::TempDir dir;
    QThread thread;
    // The worker has no parent, so nothing deletes it but the explicit delete below.
    auto* worker = new ConvertWorker(unwritable_output(dir));
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &ConvertWorker::run);
    // The throwing slot runs directly inside the failed emit in run, on the worker's thread.
    QObject::connect(
        worker, &ConvertWorker::failed, worker,
        [](const ErrorHandle&) { throw std::runtime_error("report lost"); }, Qt::DirectConnection);
    QObject::connect(worker, &ConvertWorker::failed, &thread, &QThread::quit);

    thread.start();
    // Bounded at 20 seconds; on timeout the thread is quit and waited for so it is not destroyed
    // while running.
    const bool ended = thread.wait(QDeadlineTimer(20000));
    if (!ended) {
        thread.quit();
        thread.wait();
    }
    // Deleted only after the thread has stopped, so run cannot still be using it.
    delete worker;
    EXPECT_TRUE(ended);
}
