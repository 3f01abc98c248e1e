/*
 * Helpers for the GUI tests. Each helper first makes sure the single QApplication exists, since it
 * is built lazily and never destroyed. wait_until pumps events through QTest::qWaitFor. Window
 * finds its widgets by object name. WorkerSignals collects a worker's signals under a mutex.
 * DialogAnswerer answers dialogs from a 10 ms timer. LogCapture sends logging to one file for the
 * whole process and reads back only the records written after the capture was made.
 */
#include "gui_support.h"

#include <QFileDialog>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tabulon/logging_utils.h"
#include "workbook_builder.h"

namespace guitest {

namespace fs = std::filesystem;

QApplication& app() {
    // Qt requires argc and argv to stay valid for as long as the QApplication lives, so they are
    // static.
    static int argc = 1;
    static char name[] = "tabulon-gui-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt does not like its application object torn down among
    // the other statics at exit.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

QString product_layout() { return QStringLiteral(TABULON_UI_FILE); }

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    // Makes sure the application exists before qWaitFor starts processing events.
    app();
    return QTest::qWaitFor(done, timeout_ms);
}

std::vector<bool> Window::controls_enabled() const {
    return {run_button()->isEnabled(), input_button()->isEnabled(), output_button()->isEnabled(),
            encoding_combo()->isEnabled()};
}

QStringList Window::pane_lines() const {
    const QString text = log_text()->toPlainText();
    // An empty pane gives an empty list; splitting "" would give one empty entry instead.
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

void Window::show_lines(const QStringList& lines) {
    for (const QString& line : lines) _append_log(line);
    // Compares only the last lines.size() entries of the pane. For example, with 5 pane lines and
    // 2 passed lines, it checks mid(3) against them. On timeout, ASSERT_TRUE returns from this
    // method.
    ASSERT_TRUE(wait_until([&] { return pane_lines().mid(pane_lines().size() - lines.size()) == lines; }))
        << "the pane does not show the lines";
}

bool Window::has_run_thread() const { return !findChildren<QThread*>().isEmpty(); }

void Window::run_and_wait() {
    run_button()->click();
    // The run button being enabled again is taken as the sign that the run has ended.
    ASSERT_TRUE(wait_until([this] { return run_button()->isEnabled(); })) << "the run did not end";
}

WorkerSignals::WorkerSignals(tabulon::gui::ConvertWorker& worker) {
    using tabulon::gui::ConvertWorker;
    // There is no context object, so each lambda runs on the thread that emitted the signal; the
    // mutex guards the fields against the reading thread.
    QObject::connect(&worker, &ConvertWorker::log, [this](const QString& line) {
        const std::lock_guard lock(mutex);
        lines << line;
    });
    QObject::connect(&worker, &ConvertWorker::finished, [this](const tabulon::core::ConversionSummary& s) {
        const std::lock_guard lock(mutex);
        finished.push_back(s);
    });
    QObject::connect(&worker, &ConvertWorker::failed, [this](const tabulon::gui::ErrorHandle& e) {
        const std::lock_guard lock(mutex);
        failed.push_back(e);
    });
}

DialogAnswerer::DialogAnswerer() {
    app();
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    // The timer also fires inside a modal dialog's own event loop, so dialogs opened with exec()
    // still get answered.
    timer_.start(10);
}

DialogAnswerer::~DialogAnswerer() { timer_.stop(); }

void DialogAnswerer::poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Dialogs already closed stay top-level but hidden; skipping them keeps each one from
        // being recorded again.
        if (!widget->isVisible()) continue;
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            seen_.push_back({"message", box->windowTitle(), box->text(), box->icon()});
            box->done(QMessageBox::Ok);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
            seen_.push_back({"folder", dialog->windowTitle(), dialog->directory().absolutePath()});
            // An absent or empty choose_folder cancels the dialog.
            if (choose_folder && !choose_folder->isEmpty()) {
                dialog->setDirectory(*choose_folder);
                static_cast<QDialog*>(dialog)->accept();
            } else {
                static_cast<QDialog*>(dialog)->reject();
            }
        }
    }
}

namespace {

// Logging is set up once per process, writing every record to a file of a
// folder that lives as long as the process.
const fs::path& log_file() {
    static const testsupport::TempDir folder;
    static const fs::path file = [] {
        const fs::path path = folder / "records.log";
        const fs::path ini = folder / "logging.ini";
        // ImmediateFlush makes each record reach the file at once, so lines() can read it right
        // after it is logged.
        testsupport::write_file(ini,
                                "log4cplus.rootLogger=INFO, records\n"
                                "log4cplus.appender.records=log4cplus::FileAppender\n"
                                "log4cplus.appender.records.File=" +
                                    path.string() +
                                    "\n"
                                    "log4cplus.appender.records.ImmediateFlush=true\n"
                                    "log4cplus.appender.records.layout=log4cplus::PatternLayout\n"
                                    "log4cplus.appender.records.layout.ConversionPattern=%p %m%n\n");
        tabulon::configure_logging(ini);
        return path;
    }();
    return file;
}

std::uintmax_t size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A file not yet created counts as size 0, so the capture starts from its beginning.
    return ec ? 0 : size;
}

}  // namespace

LogCapture::LogCapture() : start_(size_of(log_file())) {}

std::vector<std::string> LogCapture::lines() const {
    std::ifstream in(log_file(), std::ios::binary);
    // Binary mode keeps the seek offset in the same bytes as file_size, which was measured when
    // the capture was made.
    in.seekg(static_cast<std::streamoff>(start_));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace guitest
