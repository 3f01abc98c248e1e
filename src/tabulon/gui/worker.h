#pragma once

// The background worker: runs one conversion on the run's own thread and
// reports back to the window through queued signals.

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

#include "tabulon/core/converter.h"
#include "tabulon/errors.h"

namespace tabulon::gui {

// The error that ends a run, shared between the two threads. It keeps the
// class it was thrown with (a ValidationError stays a ValidationError).
using ErrorHandle = std::shared_ptr<const ToviSystemError>;

// The error a run ends with when what escaped the core is not of the system's
// family (code WORKER_UNEXPECTED_ERROR).
ErrorHandle unexpected_worker_error();

class ConvertWorker : public QObject {
    Q_OBJECT

public:
    // Made without a parent, so that the window can move it onto the run's thread.
    explicit ConvertWorker(core::ConversionOptions options);

    // The run's cancellation query: one atomic read.
    bool is_cancelled() const { return _cancel_requested.load(std::memory_order_relaxed); }

signals:
    void log(const QString& message);
    void finished(const tabulon::core::ConversionSummary& summary);
    void failed(const tabulon::gui::ErrorHandle& error);

public slots:
    // Converts the input folder; ends with exactly one of finished and failed.
    void run();
    // Asks the core to stop at its next poll. Call it directly: a queued call
    // arrives only after the run is over.
    void cancel();

private:
    void _emit_log(const std::string& message);
    void _report_failure(const ErrorHandle& error, const std::string& caught_text) noexcept;

    const core::ConversionOptions _options;
    std::atomic<bool> _cancel_requested{false};
    // Made in advance, so that a failure can be reported even when memory runs out.
    const ErrorHandle _unexpected_error = unexpected_worker_error();
};

}  // namespace tabulon::gui

Q_DECLARE_METATYPE(tabulon::core::ConversionSummary)
Q_DECLARE_METATYPE(tabulon::gui::ErrorHandle)
