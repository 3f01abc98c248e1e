// Loaded into the built executable with LD_PRELOAD by the start-up tests, so
// that they can end a real start cleanly. When the application's event loop
// runs, it writes a record of what it finds to the file named by
// TABULON_TEST_MARKER: the title of the shown main window, where the
// standard streams lead, and what SIGXFSZ does, one per line. Then it closes that window, or, when
// TABULON_TEST_EXIT_CODE is set, ends the event loop with that value instead.

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QMainWindow>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string stream_target(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string("closed") : std::string(buffer, static_cast<size_t>(n));
}

std::string file_size_signal() {
    struct sigaction action {};
    if (::sigaction(SIGXFSZ, nullptr, &action) != 0) return "SIGXFSZ unknown";
    if (action.sa_handler == SIG_IGN) return "SIGXFSZ ignored";
    return action.sa_handler == SIG_DFL ? "SIGXFSZ default" : "SIGXFSZ handled";
}

QMainWindow* shown_main_window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible()) return window;
    return nullptr;
}

void close_when_shown() {
    QMainWindow* window = shown_main_window();
    if (window == nullptr) {
        QTimer::singleShot(20, close_when_shown);
        return;
    }
    std::ofstream marker(qEnvironmentVariable("TABULON_TEST_MARKER").toStdString());
    marker << window->windowTitle().toStdString() << '\n';
    for (int fd = 0; fd <= 2; ++fd) marker << stream_target(fd) << '\n';
    marker << file_size_signal() << '\n';
    marker.close();

    bool has_code = false;
    const int code = qEnvironmentVariableIntValue("TABULON_TEST_EXIT_CODE", &has_code);
    if (has_code)
        QCoreApplication::exit(code);
    else
        window->close();
}

// Called while the application object is being made; the queued call runs
// once its event loop has started.
void watch_application() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), close_when_shown, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watch_application)
