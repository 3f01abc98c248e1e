// Start-up of the built executable, copied into a temporary folder laid out
// as it is installed (tmp/app/tabulon-converter, tmp/app/tabulon/gui/
// main_window.ui, log folder tmp/log). A small library loaded into it records
// the window it shows and closes that window again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
                      "verify_asan_link_order=0");

        const std::string path = exe().string();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (std::string& arg : launch.args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        const pid_t pid = ::fork();
        if (pid == 0) {
            if (launch.streams == Streams::Closed) {
                for (int fd = 0; fd <= 2; ++fd) ::close(fd);
            } else {
                const int out = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(out, STDERR_FILENO);
                ::close(out);
            }
            // Never a window on the developer's desktop: the platform comes from the launch alone.
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(name);
            for (std::string& setting : env) ::putenv(setting.data());
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        Outcome outcome;
        int wstatus = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &wstatus, 0);
                ADD_FAILURE() << "the process did not end";
                return outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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
    EXPECT_EQ(outcome.marker,
              (std::vector<std::string>{"Tabulon Converter", "/dev/null", "/dev/null", "/dev/null"}));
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
