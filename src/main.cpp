#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>

#include <QtGlobal>

#include "tabulon/errors.h"
#include "tabulon/file_size_signal.h"
#include "tabulon/gui/main_window.h"
#include "tabulon/logging_utils.h"

namespace {

// A desktop start may give the process no standard streams. Each missing one
// is bound to the null device, so that what is written to it is discarded and
// no file opened later (a log file) takes its number.
void bind_missing_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

std::string type_name(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : type.name();
}

// The report of a failed start-up: where it arose, the error's kind (and code)
// and its message.
void report_failure(const char* stage) {
    std::cerr << "tabulon-converter: start-up failed in " << stage << ": ";
    try {
        throw;
    } catch (const tabulon::ToviSystemError& e) {
        std::cerr << type_name(typeid(e));
        if (e.code) std::cerr << " [" << *e.code << ']';
        std::cerr << ": " << e.message << '\n';
    } catch (const std::exception& e) {
        std::cerr << type_name(typeid(e)) << ": " << e.what() << '\n';
    } catch (...) {
        std::cerr << "unknown exception\n";
    }
}

QtMessageHandler qt_default_handler = nullptr;

// Qt ends the process on a fatal error (no display to connect to, for
// example) by aborting; report it like any other failed start-up instead and
// end with status 1.
void handle_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (qt_default_handler) qt_default_handler(type, context, message);
        return;
    }
    std::cerr << "tabulon-converter: start-up failed in run: Qt: " << message.toStdString() << std::endl;
    std::_Exit(1);
}

}  // namespace

int main() {
    bind_missing_standard_streams();
    tabulon::ignore_file_size_signal();
    qt_default_handler = qInstallMessageHandler(handle_qt_message);
    const char* stage = "configure_logging";
    try {
        tabulon::configure_logging();
        stage = "run";
        tabulon::gui::run();
    } catch (...) {
        report_failure(stage);
        return 1;
    }
    return 0;
}
