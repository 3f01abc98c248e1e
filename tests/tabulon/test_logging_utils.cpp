#include <fcntl.h>
#include <gtest/gtest.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_limits.h"
#include "permission_bits.h"
#include "tabulon/logging_utils.h"
#include "workbook_builder.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// An application laid out as installed, in a folder with a Japanese name:
// <base>/bin holds the executable, <base>/bin/tabulon the configuration.
struct AppLayout {
    explicit AppLayout(const fs::path& root) : root(root) {}

    fs::path root;
    fs::path base = root / "アプリ";
    fs::path exe_dir = base / "bin";
    fs::path config_dir = exe_dir / "tabulon";
    fs::path config = config_dir / "logging.ini";
    fs::path log_dir = base / "log";
};

std::string read_if_present(const fs::path& path) {
    return fs::exists(path) ? read_file(path) : std::string();
}

// What an act left behind in the fresh process.
struct Outcome {
    std::string raised;  // the text of the error that escaped, empty when none did
    std::string err;     // what reached the standard error stream
};

// Logging is set up once per process, and log4cplus runs threads from the
// moment it is loaded (so a plain fork is no fresh start). Each set-up
// therefore runs in a fresh run of this test binary, limited to the current
// test, which finds the folder of the case in this variable.
constexpr const char* kFreshRunFolder = "TABULON_TEST_FRESH_RUN_FOLDER";

// Runs the current test again as `program` with the case's folder `root`;
// its output goes to root/stdout.txt and root/stderr.txt. Returns the wait
// status, or -1 when it could not be started or did not end in time (it is
// then killed). Its memory is capped (testsupport::cap_memory in the fresh
// run itself).
int run_current_test_again(const fs::path& program, const fs::path& root) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string folder = std::string(kFreshRunFolder) + "=" + root.string();
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                     testsupport::sanitizer_memory_cap();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env.push_back(*e);
    env.push_back(const_cast<char*>(folder.c_str()));
    env.push_back(const_cast<char*>(asan_options.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (root / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const std::optional<int> status = testsupport::wait_for_end(pid);
    if (!status) ADD_FAILURE() << "the fresh run did not end";
    return status.value_or(-1);
}

// Runs one case: `arrange` and `check` here, `act` in a fresh process.
void in_fresh_process(const std::function<void(const AppLayout&)>& arrange,
                      const std::function<void(const AppLayout&)>& act,
                      const std::function<void(const AppLayout&, const Outcome&)>& check) {
    if (const char* root = std::getenv(kFreshRunFolder)) {
        const AppLayout app{fs::path(root)};
        testsupport::cap_memory();
        try {
            act(app);
        } catch (const std::exception& e) {
            write_file(app.root / "raised.txt", std::string("raised: ") + e.what());
        }
        return;
    }
    const TempDir tmp;
    const AppLayout app{tmp.path()};
    fs::create_directories(app.config_dir);
    arrange(app);
    const int status = run_current_test_again(fs::read_symlink("/proc/self/exe"), app.root);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "fresh run ended with status " << status << ":\n"
        << read_if_present(app.root / "stdout.txt") << read_if_present(app.root / "stderr.txt");
    check(app, {read_if_present(app.root / "raised.txt"), read_if_present(app.root / "stderr.txt")});
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The same clock the log stamps are taken from: time() reads a coarse clock
// that may still show the previous second when the precise one has turned.
std::string local_stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
    return text;
}

// A time zone far from UTC, so that local time and UTC differ in the stamps.
void use_tokyo_time() {
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
}

// Tokyo time in this process while it lives; the time zone before it afterwards.
class TokyoTime {
public:
    TokyoTime() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        use_tokyo_time();
    }
    ~TokyoTime() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    TokyoTime(const TokyoTime&) = delete;
    TokyoTime& operator=(const TokyoTime&) = delete;

private:
    std::optional<std::string> saved_;
};

// The texts of the strftime `form` for the Tokyo time now and a minute on
// (one when they are the same): what a fresh run started now forms.
std::vector<std::string> tokyo_times(const char* form) {
    std::vector<std::string> texts;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    for (const std::time_t utc : {now, now + 60}) {
        const std::time_t tokyo = utc + 9 * 3600;  // JST-9 knows no summer time
        std::tm tm{};
        gmtime_r(&tokyo, &tm);
        char text[64];
        std::strftime(text, sizeof text, form, &tm);
        if (texts.empty() || texts.back() != text) texts.push_back(text);
    }
    return texts;
}

std::vector<std::string> files_named(const fs::path& root, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == name) found.push_back(entry.path().string());
    }
    return found;
}

const fs::path kInstalledConfig = fs::path(__FILE__).parent_path() / "../../src/tabulon/logging.ini";

// Replaces every "@BASE@" with the base folder.
std::string with_base(std::string text, const fs::path& base) {
    const std::string marker = "@BASE@";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        text.replace(at, marker.size(), base.string());
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The text of a record

TEST(LoggingMessage, PlaceholdersTakeArgumentsAndPercentStaysLiteralWithout) {
    using tabulon::logging_detail::format_message;
    using Args = std::vector<std::string>;
    struct Case {
        const char* message;
        std::optional<Args> args;
        const char* expected;
    };
    const Case cases[] = {
        {"進捗 100%.xlsx", std::nullopt, "進捗 100%.xlsx"},
        {"%s %% %d", std::nullopt, "%s %% %d"},
        {"%s", Args{"x"}, "x"},
        {"変換開始: %s", Args{"2026-02-09 14:03:07"}, "変換開始: 2026-02-09 14:03:07"},
        {"%s (%s)", Args{"a", "b"}, "a (b)"},
        {"100%% of %s", Args{"x"}, "100% of x"},
        {"%d and %s", Args{"x"}, "%d and x"},
        {"%s and %s", Args{"x"}, "x and %s"},
        {"ends in %", Args{"x"}, "ends in %"},
        {"%s", Args{"%s 50%"}, "%s 50%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_message(c.message, c.args ? &*c.args : nullptr), c.expected)
            << "message: \"" << c.message << "\"";
    }
}

TEST(LoggingMessage, NumbersArePlainDecimal) {
    using tabulon::logging_detail::to_text;
    EXPECT_EQ(to_text(1234567), "1234567");
    EXPECT_EQ(to_text(-5), "-5");
    EXPECT_EQ(to_text(std::size_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(to_text(true), "True");
    EXPECT_EQ(to_text(fs::path("/a/b.xlsx")), "/a/b.xlsx");
}

// ---------------------------------------------------------------------------
// The file that a TimeBasedRollingFileAppender without "File" opens

TEST(LoggingTimeBasedFile, NameIsTheOneLog4cplusOpens) {
    // Each name changes with the day at least, so that the appender's removal
    // of the files of earlier periods never meets the file it opens.
    const char* patterns[] = {
        "app.%d.log",
        "app.%d{yyyy-MM-dd}.log",
        "変換.%d{yy.MM.dd_HH-mm-ss}.log",
        "%d{dd MMM yyyy, EEE}",
        "%d{EEEE d dd MMMM yyyy}",
        "%d{YYYY-'W'ww-u}",
        "%d{yyyy.DDD hh aa a z Z}",
        "%d{yyyyy yyyy MMMMMM dd SSS QQ --}",
        "%d{yyyy-MM-dd}%H%%.log",
        "app%%d.log",
        "%d-%d{yyyy",
        "%d{yyyy-MM-dd}}{x}",
    };
    const TokyoTime tokyo;  // where local time and UTC differ by the hour and the zone
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        const TempDir tmp;
        const std::string full = (tmp / pattern).string();
        const std::string before = tabulon::logging_detail::time_based_file_name(full);
        {
            log4cplus::helpers::Properties settings;
            settings.setProperty(LOG4CPLUS_TEXT("FilenamePattern"), full);
            settings.setProperty(LOG4CPLUS_TEXT("RollOnClose"), LOG4CPLUS_TEXT("false"));
            log4cplus::SharedAppenderPtr appender(new log4cplus::TimeBasedRollingFileAppender(settings));
        }
        const std::string after = tabulon::logging_detail::time_based_file_name(full);
        std::vector<std::string> opened;
        for (const auto& entry : fs::directory_iterator(tmp.path())) opened.push_back(entry.path().string());
        ASSERT_EQ(opened.size(), 1u);
        // The clock may turn between the appender's reading and either of ours.
        EXPECT_TRUE(opened[0] == before || opened[0] == after)
            << "opened " << opened[0] << ", formed " << before << " and " << after;
    }
}

// ---------------------------------------------------------------------------
// Set-up without a configuration file

namespace {

enum class Fallback { NoArgument, FolderWithoutFile, MissingFile, LogFolderExists };

std::optional<fs::path> config_path_for(Fallback fallback, const AppLayout& app) {
    switch (fallback) {
        case Fallback::FolderWithoutFile: return app.base / "conf";
        case Fallback::MissingFile: return app.base / "missing.ini";
        default: return std::nullopt;
    }
}

}  // namespace

class LoggingFallback : public ::testing::TestWithParam<Fallback> {};

TEST_P(LoggingFallback, WritesInfoAndErrorLinesToStandardErrorOnly) {
    const Fallback fallback = GetParam();
    in_fresh_process(
        [&](const AppLayout& app) {
            if (fallback == Fallback::FolderWithoutFile) fs::create_directory(app.base / "conf");
            if (fallback == Fallback::LogFolderExists) {
                fs::create_directory(app.log_dir);
                write_file(app.log_dir / "earlier.txt", "kept");
            }
        },
        [&](const AppLayout& app) {
            use_tokyo_time();
            const std::string before = local_stamp();
            tabulon::_configure_logging_for(app.exe_dir, config_path_for(fallback, app));
            tabulon::log_info("変換開始: %s", "2026-02-09 14:03:07");
            tabulon::log_error("進捗 100%.xlsx");
            tabulon::log_info("%s", "ファイル数 3");
            LOG4CPLUS_DEBUG(log4cplus::Logger::getInstance("tabulon"), "below the level");
            write_file(app.root / "clock.txt", before + "\n" + local_stamp() + "\n");
        },
        [&](const AppLayout& app, const Outcome& out) {
            ASSERT_EQ(out.raised, "");
            const std::vector<std::string> clock = lines_of(read_file(app.root / "clock.txt"));
            const std::vector<std::string> lines = lines_of(out.err);
            const std::string expected[] = {" INFO 変換開始: 2026-02-09 14:03:07",
                                            " ERROR 進捗 100%.xlsx", " INFO ファイル数 3"};
            ASSERT_EQ(lines.size(), std::size(expected)) << out.err;
            for (size_t i = 0; i < lines.size(); ++i) {
                const std::string stamp = lines[i].substr(0, 19);
                // The fixed-width stamps order as text; a loaded machine may
                // pass more than one second between the two readings.
                EXPECT_TRUE(stamp >= clock[0] && stamp <= clock[1])
                    << "stamp " << stamp << " is not a local time from " << clock[0] << " to " << clock[1];
                EXPECT_EQ(lines[i].substr(19), expected[i]);
            }
            EXPECT_TRUE(fs::is_directory(app.log_dir));
            EXPECT_EQ(files_named(app.root, "app.log"), std::vector<std::string>{});
            if (fallback == Fallback::LogFolderExists) {
                EXPECT_EQ(read_file(app.log_dir / "earlier.txt"), "kept");
                EXPECT_EQ(std::distance(fs::directory_iterator(app.log_dir), fs::directory_iterator()), 1);
            }
        });
}

INSTANTIATE_TEST_SUITE_P(, LoggingFallback,
                         ::testing::Values(Fallback::NoArgument, Fallback::FolderWithoutFile,
                                           Fallback::MissingFile, Fallback::LogFolderExists),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Fallback::NoArgument: return "NoArgument";
                                 case Fallback::FolderWithoutFile: return "FolderWithoutFile";
                                 case Fallback::MissingFile: return "MissingFile";
                                 case Fallback::LogFolderExists: return "LogFolderExists";
                             }
                             return "";
                         });

// ---------------------------------------------------------------------------
// Set-up from a configuration file

TEST(LoggingConfigured, InstalledFileAppendsToAppLogAndWritesStandardError) {
    in_fresh_process(
        [](const AppLayout& app) {
            fs::copy_file(kInstalledConfig, app.config);
            fs::create_directory(app.log_dir);
            write_file(app.log_dir / "app.log", "an earlier session\n");
        },
        [](const AppLayout& app) {
            tabulon::_configure_logging_for(app.exe_dir, std::nullopt);
            tabulon::log_info("変換開始: %s", "x");
            tabulon::log_error("%s (%s)", "失敗", 3);
        },
        [](const AppLayout& app, const Outcome& out) {
            ASSERT_EQ(out.raised, "");
            const std::regex line("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (INFO|ERROR) .*");
            const std::vector<std::string> err_lines = lines_of(out.err);
            ASSERT_EQ(err_lines.size(), 2u) << out.err;
            EXPECT_TRUE(std::regex_match(err_lines[0], line)) << err_lines[0];
            EXPECT_EQ(err_lines[0].substr(19), " INFO 変換開始: x");
            EXPECT_EQ(err_lines[1].substr(19), " ERROR 失敗 (3)");
            const std::vector<std::string> file_lines = lines_of(read_file(app.log_dir / "app.log"));
            ASSERT_EQ(file_lines.size(), 3u);
            EXPECT_EQ(file_lines[0], "an earlier session");
            EXPECT_EQ(std::vector(file_lines.begin() + 1, file_lines.end()), err_lines);
        });
}

TEST(LoggingConfigured, FileSeesOnlyTheLogFileDefaultAndItsBytesAsWritten) {
    // Given as a folder: its logging.ini is used. The byte-order mark is part
    // of the first key, so the unknown class on that line is never looked at.
    in_fresh_process(
        [](const AppLayout& app) {
            fs::create_directory(app.base / "conf");
            write_file(app.base / "conf" / "logging.ini",
                       "\xEF\xBB\xBF" "log4cplus.appender.bom=log4cplus::NoSuchAppender\r\n"
                       "log4cplus.rootLogger=INFO, main, literal\r\n"
                       "log4cplus.appender.main=log4cplus::FileAppender\r\n"
                       "log4cplus.appender.main.File=${log_file}\r\n"
                       "log4cplus.appender.main.layout=log4cplus::PatternLayout\r\n"
                       "log4cplus.appender.main.layout.ConversionPattern=記録 %p %m%n\r\n"
                       "log4cplus.appender.literal=log4cplus::FileAppender\r\n"
                       "log4cplus.appender.literal.File=" +
                           (app.base / "${TABULON_TEST_FOLDER}.log").string() +
                           "\r\n"
                           "log4cplus.appender.literal.layout=log4cplus::PatternLayout\r\n"
                           "log4cplus.appender.literal.layout.ConversionPattern=%m%n\r\n");
        },
        [](const AppLayout& app) {
            ::setenv("TABULON_TEST_FOLDER", "/nonexistent-folder", 1);
            tabulon::_configure_logging_for(app.exe_dir, app.base / "conf");
            tabulon::log_info("変換開始: %s", "x");
            tabulon::log_error("終了");
        },
        [](const AppLayout& app, const Outcome& out) {
            ASSERT_EQ(out.raised, "");
            EXPECT_EQ(out.err, "");
            EXPECT_EQ(read_if_present(app.log_dir / "app.log"),
                      "記録 INFO 変換開始: x\n記録 ERROR 終了\n");
            EXPECT_EQ(read_if_present(app.base / "${TABULON_TEST_FOLDER}.log"), "変換開始: x\n終了\n");
        });
}

namespace {

// Configures from `ini` ("@BASE@" stands for the base folder) in a fresh
// process and logs one record: the set-up is taken, nothing reaches the
// console, and `logged` reads that record from the log folder.
void logs_one_record(const std::string& ini, const std::function<std::string(const AppLayout&)>& logged) {
    in_fresh_process(
        [&](const AppLayout& app) { write_file(app.config, with_base(ini, app.base)); },
        [](const AppLayout& app) {
            tabulon::_configure_logging_for(app.exe_dir, std::nullopt);
            tabulon::log_info("変換開始: %s", "x");
        },
        [&](const AppLayout& app, const Outcome& out) {
            ASSERT_EQ(out.raised, "");
            EXPECT_EQ(out.err, "");
            EXPECT_EQ(logged(app), "INFO 変換開始: x\n");
        });
}

}  // namespace

TEST(LoggingConfigured, AnAppenderOfTabulonItselfServesWithoutTheRoot) {
    logs_one_record("log4cplus.rootLogger=INFO\n"
                    "log4cplus.logger.tabulon=INFO, own\n"
                    "log4cplus.additivity.tabulon=false\n"
                    "log4cplus.appender.own=log4cplus::FileAppender\n"
                    "log4cplus.appender.own.File=${log_file}\n"
                    "log4cplus.appender.own.layout=log4cplus::PatternLayout\n"
                    "log4cplus.appender.own.layout.ConversionPattern=%p %m%n\n",
                    [](const AppLayout& app) { return read_if_present(app.log_dir / "app.log"); });
}

TEST(LoggingConfigured, TimeBasedRollingFileIsClosedBeforeTheProcessEnds) {
    // It rolls over as it is closed, at the latest as the process ends: the
    // record is in app.log or in the file that app.log became.
    logs_one_record("log4cplus.rootLogger=INFO, T\n"
                    "log4cplus.appender.T=log4cplus::TimeBasedRollingFileAppender\n"
                    "log4cplus.appender.T.File=${log_file}\n"
                    "log4cplus.appender.T.FilenamePattern=@BASE@/log/app.%d.log\n"
                    "log4cplus.appender.T.layout=log4cplus::PatternLayout\n"
                    "log4cplus.appender.T.layout.ConversionPattern=%p %m%n\n",
                    [](const AppLayout& app) {
                        std::string logged;
                        for (const auto& entry : fs::directory_iterator(app.log_dir)) logged += read_file(entry.path());
                        return logged;
                    });
}

TEST(LoggingConfigured, RecordsFromTwoThreadsStayWholeAndInOrder) {
    constexpr int kRecords = 2000;
    const std::string padding(200, 'x');
    in_fresh_process(
        [](const AppLayout& app) { fs::copy_file(kInstalledConfig, app.config); },
        [&](const AppLayout& app) {
            tabulon::_configure_logging_for(app.exe_dir, std::nullopt);
            auto writer = [&](const char* name) {
                for (int i = 0; i < kRecords; ++i) tabulon::log_info("%s %s %s", name, i, padding);
            };
            std::thread gui(writer, "gui");
            std::thread run(writer, "run");
            gui.join();
            run.join();
        },
        [&](const AppLayout& app, const Outcome& out) {
            ASSERT_EQ(out.raised, "");
            const std::regex record("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} INFO (gui|run) (\\d+) " +
                                    padding);
            for (const auto& [output, text] :
                 {std::pair{"stderr", out.err}, std::pair{"app.log", read_file(app.log_dir / "app.log")}}) {
                SCOPED_TRACE(output);
                std::map<std::string, int> next{{"gui", 0}, {"run", 0}};
                int broken = 0;
                for (const std::string& line : lines_of(text)) {
                    std::smatch m;
                    if (!std::regex_match(line, m, record)) {
                        ++broken;
                        continue;
                    }
                    EXPECT_EQ(std::stoi(m[2]), next[m[1]]++) << "out of order in thread " << m[1];
                }
                EXPECT_EQ(broken, 0);
                EXPECT_EQ(next["gui"], kRecords);
                EXPECT_EQ(next["run"], kRecords);
            }
        });
}

// ---------------------------------------------------------------------------
// The checks of the set-up: a failure is raised to the caller; a file that
// turns logging off on purpose is taken

namespace {

enum class Arrange {
    Nothing,
    LogIsAFile,           // a file named "log" in the base folder
    BaseReadOnly,         // the base folder does not let the log folder be made
    ConfigIsAFolder,      // the configuration file is a folder
    ConfigUnreadable,     // the configuration file gives no read permission
    LockedFolderForLogs,  // <base>/locked does not let files be made
    MarkBeforeFirstKey,   // the installed file with a UTF-8 byte-order mark before its first key
    ConfigIsAFifo,        // the configuration file is a FIFO that nothing writes to
    ConfigIsADevice,      // the configuration file is a link to /dev/zero
    ConfigTooLarge,       // the configuration file holds a comment of 1 MiB before a working set-up
    InstalledLogIsAFifo,  // the installed file, and log/app.log a FIFO that nothing reads
    FifoInBase,           // <base>/pipe is a FIFO that nothing reads
    FifoForTheHour,       // log/app.<Tokyo date>_<hour>.log is a FIFO that nothing reads
};

struct CheckCase {
    const char* name;
    const char* ini;  // the configuration file's content; none when null
    // A piece of the raised text ("@BASE@" stands for the base folder,
    // "@HOUR@" for the Tokyo date and hour of FifoForTheHour); null when the
    // set-up is taken, and then nothing is logged.
    const char* expected;
    Arrange arrange = Arrange::Nothing;
};

constexpr const char* kReachesNoAppender = "the records of logger \"tabulon\" reach no appender";

constexpr const char* kNotARegularFile = "logging configuration @BASE@/bin/tabulon/logging.ini: not a regular file";

constexpr const char* kConsole =
    "log4cplus.rootLogger=INFO, A\nlog4cplus.appender.A=log4cplus::ConsoleAppender\n";

const CheckCase kChecks[] = {
    {"LogFolderIsAFile", nullptr, "@BASE@/log", Arrange::LogIsAFile},
    {"LogFolderNotPermitted", nullptr, "Permission denied", Arrange::BaseReadOnly},
    {"ConfigurationIsAFolder", nullptr, "Is a directory", Arrange::ConfigIsAFolder},
    {"ConfigurationNotReadable", kConsole, "Permission denied", Arrange::ConfigUnreadable},
    {"InvalidByte", "log4cplus.rootLogger=INFO\n# \xFF\n", "not valid UTF-8"},
    {"OverlongForm", "log4cplus.rootLogger=INFO\n# \xC0\xAF\n", "not valid UTF-8"},
    {"Surrogate", "log4cplus.rootLogger=INFO\n# \xED\xA0\x80\n", "not valid UTF-8"},
    {"TruncatedAtEnd", "log4cplus.rootLogger=INFO\n# \xE3\x81", "not valid UTF-8"},
    {"UnknownAppenderClass",
     "log4cplus.rootLogger=INFO, A\nlog4cplus.appender.A=log4cplus::NoSuchAppender\n",
     "appender \"A\" has unknown class \"log4cplus::NoSuchAppender\""},
    {"UnknownLayoutClass",
     "log4cplus.rootLogger=INFO, A\nlog4cplus.appender.A=log4cplus::ConsoleAppender\n"
     "log4cplus.appender.A.layout=log4cplus::NoSuchLayout\n",
     "unknown layout class \"log4cplus::NoSuchLayout\""},
    {"AppenderWithoutClass",
     "log4cplus.rootLogger=INFO, A\nlog4cplus.appender.A.layout=log4cplus::PatternLayout\n",
     "appender \"A\" has settings but no class"},
    {"LoggerNamesUndefinedAppender",
     "log4cplus.rootLogger=INFO, A\nlog4cplus.logger.tabulon=INFO, A, B\n"
     "log4cplus.appender.A=log4cplus::ConsoleAppender\n",
     "logger \"tabulon\" names appender \"B\", which is not defined"},
    {"UnknownLevel", "log4cplus.rootLogger=LOUD, A\nlog4cplus.appender.A=log4cplus::ConsoleAppender\n",
     "Unrecognized log level: LOUD"},
    {"LogFileInMissingFolder",
     "log4cplus.rootLogger=INFO, F\nlog4cplus.appender.F=log4cplus::FileAppender\n"
     "log4cplus.appender.F.File=@BASE@/missing/app.log\n",
     "Unable to open file: @BASE@/missing/app.log"},
    {"LogFileInFolderNotWritable",
     "log4cplus.rootLogger=INFO, F\nlog4cplus.appender.F=log4cplus::RollingFileAppender\n"
     "log4cplus.appender.F.File=@BASE@/locked/app.log\n",
     "Unable to open file: @BASE@/locked/app.log", Arrange::LockedFolderForLogs},
    // Nothing that would receive a record: log4cplus accepts each without a word.
    {"EmptyFile", "", kReachesNoAppender},
    {"CommentsOnly", "# log4cplus.rootLogger=INFO, A\n#log4cplus.appender.A=log4cplus::ConsoleAppender\n\n",
     kReachesNoAppender},
    {"MarkBeforeTheFirstKey", nullptr, kReachesNoAppender, Arrange::MarkBeforeFirstKey},
    {"RootLoggerWithoutAppenders",
     "log4cplus.rootLogger=INFO\nlog4cplus.appender.A=log4cplus::ConsoleAppender\n", kReachesNoAppender},
    {"TabulonCutOffFromTheRoot",
     "log4cplus.rootLogger=INFO, A\nlog4cplus.appender.A=log4cplus::ConsoleAppender\n"
     "log4cplus.additivity.tabulon=false\n",
     kReachesNoAppender},
    // No regular file, or a larger one than start-up reads.
    {"ConfigurationIsAFifo", nullptr, kNotARegularFile, Arrange::ConfigIsAFifo},
    {"ConfigurationIsALinkToADevice", nullptr, kNotARegularFile, Arrange::ConfigIsADevice},
    {"ConfigurationLargerThanTheLimit", nullptr,
     "logging configuration @BASE@/bin/tabulon/logging.ini: larger than 1 MiB", Arrange::ConfigTooLarge},
    // A log file that would hold start-up in its open until something reads it.
    {"InstalledLogFileIsAFifo", nullptr,
     "logging configuration @BASE@/bin/tabulon/logging.ini: log file @BASE@/log/app.log: a FIFO, not a regular file",
     Arrange::InstalledLogIsAFifo},
    {"LogFileNamedIsAFifo",
     "log4cplus.rootLogger=INFO, F\nlog4cplus.appender.F=log4cplus::FileAppender\n"
     "log4cplus.appender.F.File=@BASE@/pipe\n",
     "logging configuration @BASE@/bin/tabulon/logging.ini: log file @BASE@/pipe: a FIFO, not a regular file",
     Arrange::FifoInBase},
    {"TimeBasedFileNamedByThePatternIsAFifo",
     "log4cplus.rootLogger=INFO, T\nlog4cplus.appender.T=log4cplus::TimeBasedRollingFileAppender\n"
     "log4cplus.appender.T.FilenamePattern=@BASE@/log/app.%d{yyyy-MM-dd_HH}.log\n",
     "logging configuration @BASE@/bin/tabulon/logging.ini: log file @BASE@/log/app.@HOUR@.log: a FIFO, not a regular file",
     Arrange::FifoForTheHour},
    {"FileOfTheAppenderBehindAnAsyncAppenderIsAFifo",
     "log4cplus.rootLogger=INFO, A\nlog4cplus.appender.A=log4cplus::AsyncAppender\n"
     "log4cplus.appender.A.Appender=log4cplus::FileAppender\nlog4cplus.appender.A.Appender.File=@BASE@/pipe\n",
     "logging configuration @BASE@/bin/tabulon/logging.ini: log file @BASE@/pipe: a FIFO, not a regular file",
     Arrange::FifoInBase},
    // A set-up that fails with a TimeBasedRollingFileAppender attached, which
    // rolls over as it is closed when the process ends.
    {"LayoutWithoutPatternBesideATimeBasedFile",
     "log4cplus.rootLogger=INFO, C, T\nlog4cplus.appender.C=log4cplus::ConsoleAppender\n"
     "log4cplus.appender.C.layout=log4cplus::PatternLayout\n"
     "log4cplus.appender.T=log4cplus::TimeBasedRollingFileAppender\n"
     "log4cplus.appender.T.FilenamePattern=@BASE@/log/app.%d.log\n",
     "ConversionPattern not specified in properties"},
    // Records lost although logging was not turned off.
    {"TabulonOnBelowARootTurnedOff", "log4cplus.rootLogger=OFF\nlog4cplus.logger.tabulon=INFO\n",
     kReachesNoAppender},
    {"RootTurnedOffUnderADamagedKey", "\xEF\xBB\xBFlog4cplus.rootLogger=OFF\n", kReachesNoAppender},
    // Logging turned off on purpose, with or without appenders: taken.
    {"RootTurnedOff", "log4cplus.rootLogger=OFF\n", nullptr},
    {"RootTurnedOffWithAnAppender",
     "log4cplus.rootLogger=OFF, A\nlog4cplus.appender.A=log4cplus::ConsoleAppender\n", nullptr},
    {"TabulonTurnedOff", "log4cplus.logger.tabulon=OFF\n", nullptr},
    {"TabulonTurnedOffBelowARootWithoutAppenders", "log4cplus.rootLogger=INFO\nlog4cplus.logger.tabulon=OFF\n",
     nullptr},
    {"TabulonTurnedOffWithAnAppender",
     "log4cplus.logger.tabulon=OFF, F\nlog4cplus.appender.F=log4cplus::FileAppender\n"
     "log4cplus.appender.F.File=${log_file}\n",
     nullptr},
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

bool needs_permission_bits(Arrange arrange) {
    return arrange == Arrange::BaseReadOnly || arrange == Arrange::ConfigUnreadable ||
           arrange == Arrange::LockedFolderForLogs;
}

}  // namespace

class LoggingCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(LoggingCheck, IsRaisedOrTakenAndNothingReachesTheConsole) {
    const CheckCase& c = GetParam();
    if (needs_permission_bits(c.arrange) && !std::getenv(kFreshRunFolder) &&
        !testsupport::permission_bits_bind_here()) {
        GTEST_SKIP() << "file permission bits do not bind on this machine, even without "
                        "CAP_DAC_OVERRIDE, so access cannot be denied";
    }
    std::vector<std::string> hours;  // of FifoForTheHour
    in_fresh_process(
        [&](const AppLayout& app) {
            if (c.ini) write_file(app.config, with_base(c.ini, app.base));
            switch (c.arrange) {
                case Arrange::Nothing:
                    break;
                case Arrange::LogIsAFile:
                    write_file(app.log_dir, "not a folder");
                    break;
                case Arrange::BaseReadOnly:
                    fs::permissions(app.base, fs::perms::owner_read | fs::perms::owner_exec);
                    break;
                case Arrange::ConfigIsAFolder:
                    fs::create_directory(app.config);
                    break;
                case Arrange::ConfigUnreadable:
                    fs::permissions(app.config, fs::perms::none);
                    break;
                case Arrange::LockedFolderForLogs:
                    fs::create_directory(app.base / "locked");
                    fs::permissions(app.base / "locked", fs::perms::owner_read | fs::perms::owner_exec);
                    break;
                case Arrange::MarkBeforeFirstKey: {
                    std::string text = read_file(kInstalledConfig);
                    const size_t first_key = text.find("\nlog4cplus.") + 1;
                    ASSERT_NE(first_key, 0u);
                    write_file(app.config, text.insert(first_key, "\xEF\xBB\xBF"));
                    break;
                }
                case Arrange::ConfigIsAFifo:
                    ASSERT_EQ(::mkfifo(app.config.c_str(), 0600), 0);
                    break;
                case Arrange::ConfigIsADevice:
                    fs::create_symlink("/dev/zero", app.config);
                    break;
                case Arrange::ConfigTooLarge:
                    write_file(app.config, "# " + std::string(1024 * 1024, 'x') + "\n" + kConsole);
                    break;
                case Arrange::InstalledLogIsAFifo:
                    fs::copy_file(kInstalledConfig, app.config);
                    fs::create_directory(app.log_dir);
                    ASSERT_EQ(::mkfifo((app.log_dir / "app.log").c_str(), 0600), 0);
                    break;
                case Arrange::FifoInBase:
                    ASSERT_EQ(::mkfifo((app.base / "pipe").c_str(), 0600), 0);
                    break;
                case Arrange::FifoForTheHour:
                    fs::create_directory(app.log_dir);
                    hours = tokyo_times("%Y-%m-%d_%H");
                    for (const std::string& hour : hours)
                        ASSERT_EQ(::mkfifo((app.log_dir / ("app." + hour + ".log")).c_str(), 0600), 0);
                    break;
            }
        },
        [](const AppLayout& app) {
            testsupport::PermissionBitsBind bind;
            use_tokyo_time();
            tabulon::_configure_logging_for(app.exe_dir, std::nullopt);
            tabulon::log_info("変換開始: %s", "x");
            tabulon::log_error("終了");
            write_file(app.root / "after.txt", "configure_logging returned");
        },
        [&](const AppLayout& app, const Outcome& out) {
            EXPECT_EQ(out.err, "");
            if (!c.expected) {
                EXPECT_EQ(out.raised, "");
                EXPECT_EQ(read_if_present(app.root / "after.txt"), "configure_logging returned");
                for (const std::string& log : files_named(app.root, "app.log")) EXPECT_EQ(read_file(log), "") << log;
                return;
            }
            // Any of the texts for the hours the fresh run may have seen.
            std::vector<std::string> expected;
            for (const std::string& hour : hours.empty() ? std::vector<std::string>{""} : hours) {
                std::string text = with_base(c.expected, app.base);
                if (const size_t at = text.find("@HOUR@"); at != std::string::npos) text.replace(at, 6, hour);
                expected.push_back(text);
            }
            EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const std::string& text) {
                return out.raised.find(text) != std::string::npos;
            })) << out.raised << "\nlacks: " << expected[0];
            EXPECT_EQ(read_if_present(app.root / "after.txt"), "");
            // A log folder made before the configuration was looked at stays.
            if (c.arrange != Arrange::LogIsAFile && c.arrange != Arrange::BaseReadOnly) {
                EXPECT_TRUE(fs::is_directory(app.log_dir));
            }
        });
}

INSTANTIATE_TEST_SUITE_P(, LoggingCheck, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoggingRootFolder, ExecutableThereRaisesBeforeCreatingAnything) {
    bool root_log_existed = true;
    in_fresh_process(
        [&](const AppLayout&) { root_log_existed = fs::exists("/log"); },
        [](const AppLayout&) { tabulon::_configure_logging_for("/", std::nullopt); },
        [&](const AppLayout&, const Outcome& out) {
            EXPECT_NE(out.raised.find("has no parent folder"), std::string::npos) << out.raised;
            if (!root_log_existed) {
                EXPECT_FALSE(fs::exists("/log"));
                std::error_code ec;
                fs::remove("/log", ec);  // should the fault have made it
            }
        });
}

// ---------------------------------------------------------------------------
// The executable folder

TEST(LoggingExecutable, BaseFolderIsFoundThroughLinksToTheExecutable) {
    if (const char* root = std::getenv(kFreshRunFolder)) {
        write_file(fs::path(root) / "report.txt", tabulon::_resolve_base_dir().string());
        return;
    }
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const TempDir tmp;
    fs::create_directories(tmp / "links" / "bin");
    const fs::path link = tmp / "links" / "bin" / "tool";
    fs::create_symlink(exe, link);

    const int status = run_current_test_again(link, tmp.path());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ": " << read_if_present(tmp / "stdout.txt");
    EXPECT_EQ(read_if_present(tmp / "report.txt"), exe.parent_path().parent_path().string());
}
