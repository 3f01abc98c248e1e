#include "tabulon/gui/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QUiLoader>

#include <exception>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tabulon/core/fs_probe.h"
#include "tabulon/error_codes.h"
#include "tabulon/errors.h"
#include "tabulon/logging_utils.h"
#include "tabulon/startup_file.h"

namespace tabulon::gui {

namespace {

const QString kWindowTitle = QStringLiteral("Tabulon Converter");
const QString kInputDialogCaption = QStringLiteral("入力フォルダを選択");
const QString kOutputDialogCaption = QStringLiteral("出力フォルダを選択");
const QString kInputErrorTitle = QStringLiteral("入力エラー");
const QString kRunErrorTitle = QStringLiteral("処理エラー");
const QString kStartPrefix = QStringLiteral("開始: ");
const QString kErrorPrefix = QStringLiteral("ERROR: ");

// How long a progress line may wait before it is added to the log pane: lines
// that come faster go into the pane together.
constexpr int kLogFlushIntervalMs = 50;

// The encoding list: display text and the encoding name stored as item data.
const std::pair<const char*, const char*> kEncodings[] = {
    {"Shift_JIS (cp932)", "cp932"},
    {"UTF-8", "utf-8"},
    {"UTF-8 with BOM", "utf-8-sig"},
};

ToviSystemError ui_error(const error_codes::ErrorCode& code, std::string_view name = {}) {
    return ToviSystemError(error_codes::message_with(code, name), error_codes::settings(code));
}

// What a dialog shows for an error: its user message, or its message when that is empty.
QString dialog_text(const ToviSystemError& error) {
    const std::string& text =
        error.user_message && !error.user_message->empty() ? *error.user_message : error.message;
    return QString::fromStdString(text);
}

// A folder field's text without the white space around it (Unicode white
// space, the ideographic space included); the field itself is left as it is.
QString trimmed_text(const QLineEdit* edit) { return edit->text().trimmed(); }

QString first_non_empty(std::initializer_list<QString> candidates) {
    for (const QString& text : candidates)
        if (!text.isEmpty()) return text;
    return QDir::currentPath();
}

// The process arguments, for an application object that run() creates. Qt
// keeps referring to them, so they live as long as the process.
class ProcessArguments {
public:
    ProcessArguments() {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string item;
        while (std::getline(in, item, '\0')) values_.push_back(item);
        if (values_.empty()) values_.emplace_back("tabulon-converter");
        for (std::string& value : values_) pointers_.push_back(value.data());
        pointers_.push_back(nullptr);
        argc_ = static_cast<int>(values_.size());
    }
    int& argc() { return argc_; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> values_;
    std::vector<char*> pointers_;
    int argc_ = 0;
};

}  // namespace

MainWindow::MainWindow() : MainWindow(default_ui_path()) {}

MainWindow::MainWindow(QString ui_path) : QMainWindow(nullptr), _ui_path(std::move(ui_path)) {
    _load_ui();
    _connect_signals();
    _set_running(false);
    _log_flush_timer.setSingleShot(true);
    _log_flush_timer.setInterval(kLogFlushIntervalMs);
    connect(&_log_flush_timer, &QTimer::timeout, this, &MainWindow::_flush_log);
}

MainWindow::~MainWindow() { _stop_active_run(); }

QString MainWindow::default_ui_path() {
    // applicationDirPath() is taken from /proc/self/exe, so links are resolved.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tabulon/gui/main_window.ui");
}

void MainWindow::_load_ui() {
    // Read as any start-up file is: a FIFO or a device in its place fails
    // the load instead of holding start-up or filling memory.
    QByteArray layout;
    try {
        const std::string bytes = read_startup_file(QFile::encodeName(_ui_path).toStdString(), "window layout");
        layout = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    } catch (const std::exception&) {
        throw ui_error(error_codes::UI_LOAD_FAILED);
    }
    QBuffer buffer(&layout);
    QUiLoader loader;
    QWidget* root = buffer.open(QIODevice::ReadOnly) ? loader.load(&buffer, this) : nullptr;
    if (root == nullptr) {
        throw ui_error(error_codes::UI_LOAD_FAILED);
    }
    _ui = root;
    setCentralWidget(_ui);
    setWindowTitle(kWindowTitle);

    _input_edit = _require<QLineEdit>("inputLineEdit");
    _input_button = _require<QPushButton>("inputButton");
    _output_edit = _require<QLineEdit>("outputLineEdit");
    _output_button = _require<QPushButton>("outputButton");
    _encoding_combo = _require<QComboBox>("encodingComboBox");
    _run_button = _require<QPushButton>("runButton");
    _log_text = _require<QTextEdit>("logTextEdit");

    for (const auto& [display, name] : kEncodings) _encoding_combo->addItem(display, QString(name));
    _encoding_combo->setCurrentIndex(0);
    _log_text->setReadOnly(true);
    // Nothing in a read-only pane is undone; a history would keep every insert.
    _log_text->document()->setUndoRedoEnabled(false);
}

template <typename Widget>
Widget* MainWindow::_require(const char* name) {
    // A recursive search below the root, matching the class or a derived one.
    if (auto* widget = _ui->findChild<Widget*>(QString::fromLatin1(name))) return widget;
    throw ui_error(error_codes::UI_WIDGET_NOT_FOUND, name);
}

void MainWindow::_connect_signals() {
    connect(_input_button, &QPushButton::clicked, this, &MainWindow::_select_input_dir);
    connect(_output_button, &QPushButton::clicked, this, &MainWindow::_select_output_dir);
    connect(_run_button, &QPushButton::clicked, this, &MainWindow::_start);
}

void MainWindow::_select_input_dir() {
    const QString start = first_non_empty({trimmed_text(_input_edit)});
    const QString folder = QFileDialog::getExistingDirectory(this, kInputDialogCaption, start);
    if (folder.isEmpty()) return;
    _input_edit->setText(folder);
    if (trimmed_text(_output_edit).isEmpty()) _output_edit->setText(folder);
}

void MainWindow::_select_output_dir() {
    const QString start = first_non_empty({trimmed_text(_output_edit), trimmed_text(_input_edit)});
    const QString folder = QFileDialog::getExistingDirectory(this, kOutputDialogCaption, start);
    if (folder.isEmpty()) return;
    _output_edit->setText(folder);
}

core::ConversionOptions MainWindow::_build_options() const {
    const QString input_text = trimmed_text(_input_edit);
    QString output_text = trimmed_text(_output_edit);
    if (output_text.isEmpty()) output_text = input_text;

    if (input_text.isEmpty()) {
        throw error_codes::validation_error(error_codes::INPUT_REQUIRED,
                                            std::string(error_codes::INPUT_REQUIRED_DETAIL));
    }
    std::filesystem::path input_dir = core::make_path(input_text.toStdString());
    if (!core::path_is_directory(input_dir)) {
        throw error_codes::validation_error(error_codes::INPUT_NOT_FOUND,
                                            error_codes::input_dir_detail(input_dir.string()));
    }
    return core::ConversionOptions{
        .input_dir = std::move(input_dir),
        .output_dir = core::make_path(output_text.toStdString()),
        .encoding = _encoding_combo->currentData().toString().toStdString(),
    };
}

void MainWindow::_start() {
    core::ConversionOptions options;
    try {
        options = _build_options();
    } catch (const ValidationError& e) {
        log_error("%s (%s)", e.message, e.detail.value_or(""));
        QMessageBox::warning(this, kInputErrorTitle, dialog_text(e));
        return;
    } catch (const std::exception& e) {
        // The input path could not be examined (access denied, for example).
        // An exception must not leave a slot, so it is reported like a failed check.
        log_error("%s", std::string(e.what()));
        QMessageBox::warning(this, kInputErrorTitle, QString::fromStdString(e.what()));
        return;
    }

    _thread = new QThread(this);
    _worker = new ConvertWorker(std::move(options));
    _worker->moveToThread(_thread);
    connect(_thread, &QThread::started, _worker, &ConvertWorker::run);
    connect(_worker, &ConvertWorker::log, this, &MainWindow::_append_log);
    connect(_worker, &ConvertWorker::finished, this, &MainWindow::_on_finished);
    connect(_worker, &ConvertWorker::failed, this, &MainWindow::_on_failed);
    connect(_worker, &ConvertWorker::finished, _thread, &QThread::quit);
    connect(_worker, &ConvertWorker::failed, _thread, &QThread::quit);
    connect(_thread, &QThread::finished, this, &MainWindow::_cleanup_worker);

    _pending_log.clear();
    _log_text->clear();
    const QString started_at = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    _append_log(kStartPrefix + started_at);
    log_info("変換開始: %s", started_at.toStdString());
    _set_running(true);
    _thread->start();
}

void MainWindow::_on_finished(const core::ConversionSummary& result) {
    _flush_log();  // every line of the run is in the pane before its end
    if (result.cancelled) {
        log_info("変換キャンセル");
        return;
    }
    log_info("変換完了: files=%s sheets=%s skipped=%s errors=%s", result.files_processed,
             result.sheets_written, result.files_skipped, result.errors);
}

void MainWindow::_on_failed(const ErrorHandle& error_obj) {
    // The worker never sends an empty handle; should one arrive, it is shown
    // as the generic unexpected error rather than dereferenced.
    const ErrorHandle error = error_obj ? error_obj : unexpected_worker_error();
    const QString text = dialog_text(*error);
    log_error("%s", error->message);
    _append_log(kErrorPrefix + text);
    _flush_log();  // the run's lines and the error line, before the box opens
    QMessageBox::critical(this, kRunErrorTitle, text);
}

void MainWindow::_cleanup_worker() {
    _set_running(false);
    if (_worker != nullptr) {
        // The worker belongs to the run's thread, which has no event loop left
        // to carry out a deferred delete: delete it here once the thread is over.
        if (_thread != nullptr) _thread->wait();
        delete _worker;
        _worker = nullptr;
    }
    if (_thread != nullptr) {
        _thread->deleteLater();
        _thread = nullptr;
    }
}

void MainWindow::_stop_active_run() {
    if (_thread == nullptr) return;
    // The window is going away: nothing of this run may reach it any more.
    disconnect(_worker, nullptr, this, nullptr);
    disconnect(_thread, nullptr, this, nullptr);
    _cancel_active_run();
    // The queued quit of finished/failed would never be delivered now; a quit
    // requested before the thread's event loop starts ends it at once.
    _thread->quit();
    _thread->wait();
    delete _worker;
    _worker = nullptr;
    delete _thread;
    _thread = nullptr;
}

void MainWindow::_set_running(bool running) {
    _input_button->setEnabled(!running);
    _output_button->setEnabled(!running);
    _run_button->setEnabled(!running);
    _encoding_combo->setEnabled(!running);
}

void MainWindow::_cancel_active_run() {
    if (_thread != nullptr && _thread->isRunning() && !_worker->is_cancelled()) _worker->cancel();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Handled as it arrives, ahead of the progress lines still queued: the
    // run stops at its next poll instead of converting on behind a closed window.
    _cancel_active_run();
    QMainWindow::closeEvent(event);
}

void MainWindow::_append_log(const QString& text) {
    _pending_log.append(text);
    if (!_log_flush_timer.isActive()) _log_flush_timer.start();
}

void MainWindow::_flush_log() {
    _log_flush_timer.stop();
    if (_pending_log.isEmpty()) return;
    // As plain text, the way the log file holds it: append() would take a line
    // that looks like markup (a sheet titled "<h1>…", say) for rich text. The
    // pane follows the newest line while it is scrolled to the end, as with
    // append(); scrolled elsewhere, it stays there.
    QScrollBar* bar = _log_text->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    QTextDocument* document = _log_text->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    bool first = document->isEmpty();
    for (const QString& line : std::as_const(_pending_log)) {
        if (!first) cursor.insertBlock();
        first = false;
        cursor.insertText(line);
    }
    cursor.endEditBlock();
    _pending_log.clear();
    if (at_end) bar->setValue(bar->maximum());
}

void run() {
    std::unique_ptr<QApplication> owned_app;
    if (QCoreApplication::instance() == nullptr) {
        static ProcessArguments arguments;
        owned_app = std::make_unique<QApplication>(arguments.argc(), arguments.argv());
    }
    MainWindow window;
    window.show();
    QApplication::exec();  // its result is not passed on
}

}  // namespace tabulon::gui
