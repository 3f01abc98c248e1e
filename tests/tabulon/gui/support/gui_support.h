#pragma once

// Shared pieces of the GUI tests: the application object, a window whose
// internals are reachable, an answerer for modal dialogs, and a view of the
// logger's records.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tabulon/gui/main_window.h"
#include "tabulon/gui/worker.h"

namespace guitest {

// The process's application object (offscreen platform), made on first use.
QApplication& app();

// The product's own layout file.
QString product_layout();

// A path as the text of a folder field.
inline QString qtext(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Processes events until `done` holds or `timeout_ms` has passed; the result of `done`.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000);

// The window with its internal steps reachable, and its widgets by role.
class Window : public tabulon::gui::MainWindow {
public:
    // The application object is made first when a test has none yet.
    explicit Window(QString ui_path = product_layout()) : MainWindow((app(), std::move(ui_path))) {}

    using MainWindow::_append_log;
    using MainWindow::_build_options;
    using MainWindow::_cleanup_worker;
    using MainWindow::_on_failed;
    using MainWindow::_on_finished;
    using MainWindow::_set_running;

    QLineEdit* input_edit() const { return find<QLineEdit>("inputLineEdit"); }
    QLineEdit* output_edit() const { return find<QLineEdit>("outputLineEdit"); }
    QPushButton* input_button() const { return find<QPushButton>("inputButton"); }
    QPushButton* output_button() const { return find<QPushButton>("outputButton"); }
    QPushButton* run_button() const { return find<QPushButton>("runButton"); }
    QComboBox* encoding_combo() const { return find<QComboBox>("encodingComboBox"); }
    QTextEdit* log_text() const { return find<QTextEdit>("logTextEdit"); }

    // The enabled state of the run button, both folder buttons and the encoding list.
    std::vector<bool> controls_enabled() const;
    // One entry per paragraph of the log pane.
    QStringList pane_lines() const;
    // Passes the lines to the pane as a run's progress lines arrive, and waits
    // until the pane shows them.
    void show_lines(const QStringList& lines);
    // A run is active while the window has a thread.
    bool has_run_thread() const;
    // Clicks the run button and waits until the controls are back.
    void run_and_wait();

private:
    template <typename W>
    W* find(const char* name) const {
        return findChild<W*>(QString::fromLatin1(name));
    }
};

// Answers every message box and folder dialog that opens while it lives: a
// message box is closed with OK; a folder dialog chooses the folder given by
// `choose_folder`, or is cancelled when that is empty.
class DialogAnswerer {
public:
    struct Seen {
        QString kind;  // "message" or "folder"
        QString title;
        QString text;  // a message box's text; a folder dialog's start folder
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    DialogAnswerer();
    ~DialogAnswerer();
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;

    std::optional<QString> choose_folder;
    const std::vector<Seen>& seen() const { return seen_; }

private:
    void poll();
    QTimer timer_;
    std::vector<Seen> seen_;
};

// The logger's records written while it lives, one "LEVEL message" text per
// line. The process's logging is set up once, with a file output.
class LogCapture {
public:
    LogCapture();
    std::vector<std::string> lines() const;

private:
    std::uintmax_t start_;
};

// The signals of one worker, from whichever thread emitted them. Read the
// fields once the run is over.
struct WorkerSignals {
    std::mutex mutex;
    QStringList lines;
    std::vector<tabulon::core::ConversionSummary> finished;
    std::vector<tabulon::gui::ErrorHandle> failed;

    explicit WorkerSignals(tabulon::gui::ConvertWorker& worker);
};

}  // namespace guitest
