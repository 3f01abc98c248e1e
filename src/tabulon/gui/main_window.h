#pragma once

// The application's only window, built at run time from main_window.ui, and
// the start-up function that shows it.

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "tabulon/core/converter.h"
#include "tabulon/gui/worker.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QThread;

namespace tabulon::gui {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window from tabulon/gui/main_window.ui below the executable's
    // folder, hidden. Raises ToviSystemError (UI_LOAD_FAILED, UI_WIDGET_NOT_FOUND).
    MainWindow();
    // The same from the given layout file (used by tests and the screenshot helper).
    explicit MainWindow(QString ui_path);
    // A run still active when the window goes is cancelled and waited for, so
    // that the CSV file being written is completed and the thread is not
    // destroyed while running.
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The layout file below the executable's folder (links resolved).
    static QString default_ui_path();

protected:
    // Internal steps, reachable by tests through a subclass.
    void _load_ui();
    template <typename Widget>
    Widget* _require(const char* name);
    void _connect_signals();

    void _select_input_dir();
    void _select_output_dir();
    void _start();
    core::ConversionOptions _build_options() const;
    void _on_finished(const core::ConversionSummary& result);
    void _on_failed(const ErrorHandle& error_obj);
    void _cleanup_worker();
    void _set_running(bool running);
    void _append_log(const QString& text);
    // Adds every line that _append_log has queued to the pane, in one edit.
    void _flush_log();
    // A close during a run asks the run to stop at once; the window then goes
    // and waits for the run's thread.
    void closeEvent(QCloseEvent* event) override;

private:
    // Asks an active run to stop, once.
    void _cancel_active_run();
    void _stop_active_run();

    QThread* _thread = nullptr;
    ConvertWorker* _worker = nullptr;
    const QString _ui_path;
    QWidget* _ui = nullptr;
    QLineEdit* _input_edit = nullptr;
    QPushButton* _input_button = nullptr;
    QLineEdit* _output_edit = nullptr;
    QPushButton* _output_button = nullptr;
    QComboBox* _encoding_combo = nullptr;
    QPushButton* _run_button = nullptr;
    QTextEdit* _log_text = nullptr;
    // Lines on their way to the pane, and the timer that adds them. A run may
    // send tens of thousands of lines a second; inserted one by one, they
    // would keep the GUI thread from handling input for seconds at a time.
    QStringList _pending_log;
    QTimer _log_flush_timer;
};

// Reuses the running application object or creates one from the process
// arguments, shows one MainWindow and runs the event loop until it is closed.
void run();

}  // namespace tabulon::gui
