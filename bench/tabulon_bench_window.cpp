// Benchmark harness of the window: one run through the real main window, on
// Qt's offscreen platform unless another one is chosen.
//
//   tabulon-bench-window INPUT OUTPUT ENCODING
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

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

#include "tabulon/file_size_signal.h"
#include "tabulon/gui/main_window.h"
#include "tabulon/logging_utils.h"

namespace {

template <typename Widget>
Widget* widget(const QObject& window, const char* name) {
    auto* found = window.findChild<Widget*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tabulon-bench-window INPUT OUTPUT ENCODING (cp932, utf-8, utf-8-sig)\n";
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    tabulon::ignore_file_size_signal();
    try {
        tabulon::configure_logging(std::filesystem::path(TABULON_LOGGING_INI));
        QApplication app(argc, argv);
        tabulon::gui::MainWindow window(QStringLiteral(TABULON_UI_FILE));
        widget<QLineEdit>(window, "inputLineEdit")->setText(QString::fromLocal8Bit(argv[1]));
        widget<QLineEdit>(window, "outputLineEdit")->setText(QString::fromLocal8Bit(argv[2]));
        auto* encodings = widget<QComboBox>(window, "encodingComboBox");
        const int encoding = encodings->findData(QString::fromLocal8Bit(argv[3]));
        if (encoding < 0) throw std::runtime_error(std::string("unknown encoding ") + argv[3]);
        encodings->setCurrentIndex(encoding);
        auto* run_button = widget<QPushButton>(window, "runButton");
        window.show();
        QApplication::processEvents();

        QElapsedTimer clock;
        qint64 last_tick = 0, longest_gap = 0;
        bool ended = false;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest_gap = std::max(longest_gap, now - last_tick);
            last_tick = now;
            if (run_button->isEnabled()) {
                ended = true;
                app.quit();
            }
        });
        // Ends a run that never comes back.
        QTimer::singleShot(30 * 60 * 1000, &app, [&] { app.quit(); });

        clock.start();
        ticker.start(50);
        run_button->click();
        QApplication::exec();
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const int pane_lines = widget<QTextEdit>(window, "logTextEdit")->document()->blockCount();
        std::printf("window: seconds=%.3f longest_gap_ms=%.1f pane_lines=%d\n", seconds,
                    static_cast<double>(longest_gap) / 1e6, pane_lines);
        return ended ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tabulon-bench-window: " << e.what() << '\n';
        return 1;
    }
}
