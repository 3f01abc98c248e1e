// Start-up of the built executable, copied into a temporary folder laid out
// as it is installed (tmp/app/tabulon-converter, tmp/app/tabulon/gui/
// main_window.ui, log folder tmp/log). A small library loaded into it records
// the window it shows and closes that window again. The process's memory is
// capped, and it is killed should it not end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_limits.h"
#include "workbook_builder.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    bool exited = false;  // false: killed by a signal, or stopped after the time limit
    int status = -1;
    std::string error_output;
    std::vector<std::string> marker;  // empty: no window was shown
};

enum class Streams { Captured, Closed };

struct Launch {
    Streams streams = Streams::Captured;
    std::vector<std::string> env{};  // NAME=value settings added to the test's own environment
    std::vector<std::string>
        args{};  // command-line arguments; with any, the platform is not set by environment
};

class Installation {
public:
    explicit Installation(bool with_layout = true) {
        fs::create_directories(dir_ / "app/tabulon/gui");
        fs::copy_file(TABULON_EXE, exe());
        if (with_layout) fs::copy_file(TABULON_UI_FILE, dir_ / "app/tabulon/gui/main_window.ui");
    }
    fs::path exe() const { return dir_ / "app/tabulon-converter"; }
    fs::path operator/(std::string_view name) const { return dir_ / name; }

    // Starts the executable with the window closer loaded, and waits for its end.
    Outcome start(Launch launch = {}) const {
        const fs::path marker = dir_ / "marker.txt";
        const fs::path error_file = dir_ / "stderr.txt";
        fs::remove(marker);
        std::vector<std::string>& env = launch.env;
        env.push_back("LD_PRELOAD=" TABULON_WINDOW_CLOSER);
        env.push_back("TABULON_TEST_MARKER=" + marker.string());
        if (launch.args.empty()) env.push_back("QT_QPA_PLATFORM=offscreen");
        // A sanitized build checks that its runtime comes first; the preloaded library comes before it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0:" + testsupport::sanitizer_memory_cap());

        const std::string path = exe().string();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (std::string& arg : launch.args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        const pid_t pid = ::fork();
        if (pid == 0) {
            testsupport::cap_memory();
            if (launch.streams == Streams::Closed) {
                for (int fd = 0; fd <= 2; ++fd) ::close(fd);
            } else {
                const int out = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(out, STDERR_FILENO);
                ::close(out);
            }
            // SIGXFSZ as a process starts, whatever the test's own setting.
            ::signal(SIGXFSZ, SIG_DFL);
            // Never a window on the developer's desktop: the platform comes from the launch alone.
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(name);
            for (std::string& setting : env) ::putenv(setting.data());
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        Outcome outcome;
        const std::optional<int> ended = testsupport::wait_for_end(pid);
        if (!ended) {
            ADD_FAILURE() << "the process did not end";
            return outcome;
        }
        const int wstatus = *ended;
        outcome.exited = WIFEXITED(wstatus);
        outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : -1;
        if (fs::exists(error_file)) outcome.error_output = testsupport::read_file(error_file);
        if (fs::exists(marker)) {
            const std::string text = testsupport::read_file(marker);
            size_t pos = 0;
            for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
                outcome.marker.push_back(text.substr(pos, end - pos));
        }
        return outcome;
    }

private:
    testsupport::TempDir dir_;
};

}  // namespace

TEST(GuiStartupProcess, ClosingTheWindowEndsWithStatusZero) {
    const Installation installation;
    const Outcome outcome = installation.start();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.error_output;
    ASSERT_FALSE(outcome.marker.empty()) << "no window was shown";
    EXPECT_EQ(outcome.marker[0], "Tabulon Converter");
    EXPECT_TRUE(fs::is_directory(installation / "log"));
    // A write past a file-size limit fails instead of ending the process.
    EXPECT_EQ(outcome.marker.back(), "SIGXFSZ ignored");
}

TEST(GuiStartupProcess, EventLoopResultIsNotPassedOn) {
    const Installation installation;
    const Outcome outcome = installation.start({.env = {"TABULON_TEST_EXIT_CODE=3"}});
    ASSERT_FALSE(outcome.marker.empty());
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.error_output;
}

TEST(GuiStartupProcess, MissingLayoutEndsWithStatusOneAndNoWindow) {
    const Installation installation(/*with_layout=*/false);
    const Outcome outcome = installation.start();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.marker.empty()) << "a window was shown";
    EXPECT_TRUE(fs::is_directory(installation / "log"));
    // The report lands in the redirected error stream.
    EXPECT_NE(outcome.error_output.find("UI_LOAD_FAILED"), std::string::npos) << outcome.error_output;
    EXPECT_NE(outcome.error_output.find("UIファイルの読み込みに失敗しました。"), std::string::npos);
}

TEST(GuiStartupProcess, FileNamedLogInTheBaseFolderEndsWithStatusOne) {
    const Installation installation;
    testsupport::write_file(installation / "log", "not a folder");
    const Outcome outcome = installation.start();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.marker.empty()) << "a window was shown";
    EXPECT_FALSE(outcome.error_output.empty());
    EXPECT_TRUE(fs::is_regular_file(installation / "log"));
}

TEST(GuiStartupProcess, MissingStandardStreamsAreBoundToTheNullDevice) {
    const Installation installation;
    const Outcome outcome = installation.start({.streams = Streams::Closed});
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.marker, (std::vector<std::string>{"Tabulon Converter", "/dev/null", "/dev/null", "/dev/null",
                                                        "SIGXFSZ ignored"}));
}

TEST(GuiStartupProcess, QtTakesItsOwnOptionsFromTheCommandLine) {
    const Installation installation;
    const Outcome outcome = installation.start({.args = {"-platform", "offscreen"}});
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.error_output;
    ASSERT_FALSE(outcome.marker.empty()) << "no window was shown";
}

TEST(GuiStartupProcess, NoDisplayEndsWithStatusOneAndAReport) {
    const Installation installation;
    // The X11 platform with no display to connect to: Qt cannot create the application object.
    const Outcome outcome = installation.start({.args = {"-platform", "xcb"}});
    EXPECT_TRUE(outcome.exited) << "ended by a signal instead of an exit status";
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.marker.empty()) << "a window was shown";
    EXPECT_NE(outcome.error_output.find("tabulon-converter: start-up failed"), std::string::npos)
        << outcome.error_output;
}

TEST(GuiStartupProcess, StartUpFilesMustBeRegularFilesOfBoundedSize) {
    // A FIFO would hold start-up before any window, a device would be read
    // until memory runs out; each is refused with the one-line report.
    const std::string ui_report =
        "tabulon-converter: start-up failed in run: tabulon::ToviSystemError [UI_LOAD_FAILED]: "
        "UIファイルの読み込みに失敗しました。";
    const auto logging_report = [](const fs::path& file, const char* why) {
        return "tabulon-converter: start-up failed in configure_logging: std::runtime_error: logging configuration " +
               file.string() + ": " + why;
    };
    const auto fifo = [](const fs::path& p) {
        fs::remove(p);
        if (::mkfifo(p.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
    };
    const auto device = [](const fs::path& p) {
        fs::remove(p);
        fs::create_symlink("/dev/zero", p);
    };
    // The installed layout with a comment that brings it to `size` bytes.
    const auto layout_of_size = [](std::size_t size) {
        return [size](const fs::path& p) {
            std::string text = testsupport::read_file(TABULON_UI_FILE);
            const std::string open = "<!-- ", close = " -->\n";
            const std::size_t end = text.rfind("</ui>");
            ASSERT_NE(end, std::string::npos);
            ASSERT_LT(text.size() + open.size() + close.size(), size);
            text.insert(end, open + std::string(size - text.size() - open.size() - close.size(), 'x') + close);
            testsupport::write_file(p, text);
        };
    };
    struct Case {
        const char* what;
        const char* file;  // below app/tabulon
        std::function<void(const fs::path&)> make;
        bool shown;  // else: status 1, no window, the report
        std::function<std::string(const fs::path&)> report;
    };
    constexpr std::size_t kLimit = 1024 * 1024;
    const Case cases[] = {
        {"layout is a FIFO", "gui/main_window.ui", fifo, false, [&](const fs::path&) { return ui_report; }},
        {"layout is a link to /dev/zero", "gui/main_window.ui", device, false,
         [&](const fs::path&) { return ui_report; }},
        {"layout larger than 1 MiB", "gui/main_window.ui", layout_of_size(kLimit + 1), false,
         [&](const fs::path&) { return ui_report; }},
        {"layout of 1 MiB", "gui/main_window.ui", layout_of_size(kLimit), true, nullptr},
        {"logging.ini is a FIFO", "logging.ini", fifo, false,
         [&](const fs::path& p) { return logging_report(p, "not a regular file"); }},
        {"logging.ini is a link to /dev/zero", "logging.ini", device, false,
         [&](const fs::path& p) { return logging_report(p, "not a regular file"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Installation installation;
        const fs::path file = installation / "app/tabulon" / c.file;
        c.make(file);
        const Outcome outcome = installation.start();
        EXPECT_TRUE(outcome.exited) << "ended by a signal or not at all";
        if (c.shown) {
            EXPECT_EQ(outcome.status, 0) << outcome.error_output;
            EXPECT_FALSE(outcome.marker.empty()) << "no window was shown";
            continue;
        }
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.marker.empty()) << "a window was shown";
        std::vector<std::string> reports;
        std::istringstream lines(outcome.error_output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("tabulon-converter: ")) reports.push_back(line);
        EXPECT_EQ(reports, std::vector<std::string>{c.report(file)}) << outcome.error_output;
    }
}
