// Benchmark harness of the window: one run through the real main window, on
// Qt's offscreen platform unless another one is chosen.
//
//   tabulon-bench-window [--no-window] INPUT OUTPUT ENCODING
//
// fills the window's folder fields and encoding, clicks its run button and
// waits until the controls are enabled again. Meanwhile a 50 ms timer on the
// GUI thread notes the longest time between two of its ticks: how long the
// window went without handling anything. Logging is set up from the product's
// logging.ini, as at start-up. Prints one line
//
//   window: seconds=S longest_gap_ms=G pane_lines=N
//
// and exits 0; exits 1 when the window cannot be built or the run does not end.
//
// With --no-window, the same run without the window: a conversion worker on a
// thread of its own, made and started as the window makes and starts it, with
// its logger call and signal for every progress line, which nothing receives.
// Prints "worker: seconds=S longest_gap_ms=G".

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>

#include "tabulon/file_size_signal.h"
#include "tabulon/gui/main_window.h"
#include "tabulon/gui/worker.h"
#include "tabulon/logging_utils.h"

namespace {

template <typename Widget>
Widget* widget(const QObject& window, const char* name) {
    auto* found = window.findChild<Widget*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

struct Timing {
    double seconds = 0;
    double longest_gap_ms = 0;
    bool ended = false;
};

// Starts the run with `start` and runs the event loop until `ended` holds,
// looked at on every tick of a 50 ms timer, which also notes the longest time
// between two ticks.
Timing time_run(QApplication& app, const std::function<void()>& start, const std::function<bool()>& ended) {
    QElapsedTimer clock;
    qint64 last_tick = 0, longest_gap = 0;
    bool done = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
        if (ended()) {
            done = true;
            app.quit();
        }
    });
    // Ends a run that never comes back.
    QTimer::singleShot(30 * 60 * 1000, &app, [&] { app.quit(); });
    clock.start();
    ticker.start(50);
    start();
    QApplication::exec();
    return {static_cast<double>(clock.nsecsElapsed()) / 1e9, static_cast<double>(longest_gap) / 1e6, done};
}

int through_window(QApplication& app, char** argv) {
    tabulon::gui::MainWindow window(QStringLiteral(TABULON_UI_FILE));
    widget<QLineEdit>(window, "inputLineEdit")->setText(QString::fromLocal8Bit(argv[0]));
    widget<QLineEdit>(window, "outputLineEdit")->setText(QString::fromLocal8Bit(argv[1]));
    auto* encodings = widget<QComboBox>(window, "encodingComboBox");
    const int encoding = encodings->findData(QString::fromLocal8Bit(argv[2]));
    if (encoding < 0) throw std::runtime_error(std::string("unknown encoding ") + argv[2]);
    encodings->setCurrentIndex(encoding);
    auto* run_button = widget<QPushButton>(window, "runButton");
    window.show();
    QApplication::processEvents();

    const Timing t = time_run(app, [&] { run_button->click(); }, [&] { return run_button->isEnabled(); });
    const int pane_lines = widget<QTextEdit>(window, "logTextEdit")->document()->blockCount();
    std::printf("window: seconds=%.3f longest_gap_ms=%.1f pane_lines=%d\n", t.seconds, t.longest_gap_ms, pane_lines);
    return t.ended ? 0 : 1;
}

int without_window(QApplication& app, char** argv) {
    QThread thread;
    auto* worker = new tabulon::gui::ConvertWorker(
        {.input_dir = argv[0], .output_dir = argv[1], .encoding = argv[2]});
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &tabulon::gui::ConvertWorker::run);
    QObject::connect(worker, &tabulon::gui::ConvertWorker::finished, &thread, &QThread::quit);
    QObject::connect(worker, &tabulon::gui::ConvertWorker::failed, &thread, &QThread::quit);
    bool failed = false;
    QObject::connect(worker, &tabulon::gui::ConvertWorker::failed, &app, [&] { failed = true; });

    const Timing t = time_run(app, [&] { thread.start(); }, [&] { return thread.isFinished(); });
    thread.quit();
    thread.wait();
    delete worker;
    std::printf("worker: seconds=%.3f longest_gap_ms=%.1f\n", t.seconds, t.longest_gap_ms);
    return t.ended && !failed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool no_window = argc > 1 && std::strcmp(argv[1], "--no-window") == 0;
    if (argc != (no_window ? 5 : 4)) {
        std::cerr << "usage: tabulon-bench-window [--no-window] INPUT OUTPUT ENCODING (cp932, utf-8, utf-8-sig)\n";
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    tabulon::ignore_file_size_signal();
    try {
        tabulon::configure_logging(std::filesystem::path(TABULON_LOGGING_INI));
        QApplication app(argc, argv);
        char** paths = argv + (no_window ? 2 : 1);
        return no_window ? without_window(app, paths) : through_window(app, paths);
    } catch (const std::exception& e) {
        std::cerr << "tabulon-bench-window: " << e.what() << '\n';
        return 1;
    }
}
