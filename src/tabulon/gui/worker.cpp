#include "tabulon/gui/worker.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <utility>

#include "tabulon/error_codes.h"
#include "tabulon/logging_utils.h"

namespace tabulon::gui {

namespace {

constexpr const char* kCancelNotice = "キャンセル中... 現在処理中の単位が終わり次第停止します。";

struct ChosenError {
    ErrorHandle error;
    std::string caught_text;  // the caught error's own text, for the log line only
};

// The error object that failed carries for the exception in flight. An error
// of the system's family travels itself: the handle shares ownership of the
// exception object, so its class and fields stay as thrown. Any other error is
// replaced by the generic unexpected-error object.
ChosenError choose_error(std::exception_ptr caught) {
    auto holder = std::make_shared<std::exception_ptr>(std::move(caught));
    try {
        std::rethrow_exception(*holder);
    } catch (const ToviSystemError& e) {
        return {ErrorHandle(holder, &e), e.what()};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    } catch (...) {
        return {nullptr, ""};
    }
}

}  // namespace

ErrorHandle unexpected_worker_error() {
    const auto& code = error_codes::WORKER_UNEXPECTED_ERROR;
    return std::make_shared<const ToviSystemError>(error_codes::message_with(code), error_codes::settings(code));
}

ConvertWorker::ConvertWorker(core::ConversionOptions options)
    : QObject(nullptr), _options(std::move(options)) {}

void ConvertWorker::run() {
    ChosenError chosen{_unexpected_error, ""};
    try {
        const core::ConversionSummary summary = core::convert_directory(
            _options, [this](const std::string& line) { _emit_log(line); },
            [this] { return is_cancelled(); });
        emit finished(summary);
        return;
    } catch (...) {
        try {
            ChosenError caught = choose_error(std::current_exception());
            if (caught.error == nullptr) caught.error = _unexpected_error;
            chosen = std::move(caught);
        } catch (...) {
            // Out of memory while wording the failure: the generic error still goes out.
        }
    }
    _report_failure(chosen.error, chosen.caught_text);
}

void ConvertWorker::_report_failure(const ErrorHandle& error, const std::string& caught_text) noexcept {
    try {
        log_error("%s (%s)", error->message, caught_text);
    } catch (...) {
    }
    try {
        emit failed(error);
        return;
    } catch (...) {
    }
    // Nobody was told: let the run's thread end all the same, so that the
    // window gets its controls back instead of waiting forever.
    QThread* current = QThread::currentThread();
    if (QCoreApplication::instance() == nullptr || current != QCoreApplication::instance()->thread())
        current->quit();
}

void ConvertWorker::cancel() {
    _cancel_requested.store(true, std::memory_order_relaxed);
    _emit_log(kCancelNotice);
}

void ConvertWorker::_emit_log(const std::string& message) {
    log_info(message);
    emit log(QString::fromStdString(message));
}

}  // namespace tabulon::gui
