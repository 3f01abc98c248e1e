#include "tabulon/logging_utils.h"

#include <log4cplus/config.hxx>
#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/factory.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tabulon/core/fs_probe.h"
#include "tabulon/startup_file.h"
#include "xlsx/utf8.h"

namespace tabulon {

namespace fs = std::filesystem;
using log4cplus::helpers::Properties;

namespace {

// One line per record: local time, level name, message.
constexpr const char* kLineForm = "%D{%Y/%m/%d %H:%M:%S} %p %m%n";
constexpr std::string_view kLogFileDefault = "${log_file}";
constexpr std::string_view kLogLogErrorPrefix = "log4cplus:ERROR ";

// The logger "tabulon", obtained once and kept for the life of the process.
// The facility is initialised on the way, by whichever thread comes first.
const log4cplus::Logger& _logger() {
    static const log4cplus::Logger logger = [] {
        log4cplus::initialize();
        // Left to itself, log4cplus closes the appenders still attached only
        // in its own static teardown, after its per-thread data is gone: a
        // TimeBasedRollingFileAppender rolls over as it closes, formats a file
        // name with that data, and the process dies of SIGSEGV. Shut down at
        // exit instead, before that teardown (which was set up earlier).
        std::atexit([] { log4cplus::deinitialize(); });
        return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("tabulon"));
    }();
    return logger;
}

fs::path executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw fs::filesystem_error("cannot locate the running executable", "/proc/self/exe", ec);
    return exe.parent_path();
}

fs::path base_dir_of(const fs::path& exe_dir) {
    if (!exe_dir.has_relative_path()) {
        throw std::runtime_error("the executable folder " + exe_dir.string() +
                                 " has no parent folder to hold the log folder");
    }
    return exe_dir.parent_path();
}

fs::path choose_config_file(const fs::path& exe_dir, const std::optional<fs::path>& config_path) {
    if (!config_path) return exe_dir / "tabulon" / "logging.ini";
    if (core::path_is_directory(*config_path)) return *config_path / "logging.ini";
    return *config_path;
}

std::runtime_error misstated(const fs::path& config_file, const std::string& what) {
    return std::runtime_error("logging configuration " + config_file.string() + ": " + what);
}

// The appender names of a logger's setting "[level], name, name, ...".
std::vector<std::string> appender_names(const std::string& setting) {
    std::vector<std::string> names;
    std::istringstream tokens(setting);
    std::string token;
    std::getline(tokens, token, ',');  // the level
    while (std::getline(tokens, token, ',')) {
        std::erase(token, ' ');
        if (!token.empty()) names.push_back(token);
    }
    return names;
}

// Checks what log4cplus itself would only mention on the console: every
// appender and layout class exists, every appender has a class, and every
// appender a logger names is defined. `settings` have the "log4cplus."
// prefix removed.
void check_settings(const fs::path& config_file, const Properties& settings) {
    const Properties appender_settings = settings.getPropertySubset(LOG4CPLUS_TEXT("appender."));
    const std::vector<std::string> keys = appender_settings.propertyNames();
    std::set<std::string> defined;
    for (const std::string& key : keys) {
        if (key.find('.') != std::string::npos) continue;
        const std::string& class_name = appender_settings.getProperty(key);
        if (log4cplus::spi::getAppenderFactoryRegistry().get(class_name) == nullptr) {
            throw misstated(config_file,
                            "appender \"" + key + "\" has unknown class \"" + class_name + "\"");
        }
        defined.insert(key);
    }
    for (const std::string& key : keys) {
        const size_t dot = key.find('.');
        if (dot == std::string::npos) continue;
        const std::string name = key.substr(0, dot);
        if (!defined.contains(name)) {
            throw misstated(config_file, "appender \"" + name + "\" has settings but no class");
        }
        if (key.substr(dot + 1) == "layout") {
            const std::string& class_name = appender_settings.getProperty(key);
            if (log4cplus::spi::getLayoutFactoryRegistry().get(class_name) == nullptr) {
                throw misstated(config_file, "appender \"" + name + "\" has unknown layout class \"" +
                                                 class_name + "\"");
            }
        }
    }

    std::vector<std::pair<std::string, std::string>> loggers;  // (name, setting)
    if (settings.exists(LOG4CPLUS_TEXT("rootLogger"))) {
        loggers.emplace_back("root", settings.getProperty(LOG4CPLUS_TEXT("rootLogger")));
    }
    const Properties logger_settings = settings.getPropertySubset(LOG4CPLUS_TEXT("logger."));
    for (const std::string& name : logger_settings.propertyNames()) {
        loggers.emplace_back(name, logger_settings.getProperty(name));
    }
    for (const auto& [logger, setting] : loggers) {
        for (const std::string& appender : appender_names(setting)) {
            if (!defined.contains(appender)) {
                throw misstated(config_file, "logger \"" + logger + "\" names appender \"" + appender +
                                                 "\", which is not defined");
            }
        }
    }
}

// One letter of a date pattern in "%d{...}" of a FilenamePattern, and the
// strftime conversion that log4cplus (2.0) puts for a run of it whose length lies
// from `shortest` to `longest`.
struct DateLetter {
    char letter;
    size_t shortest, longest;
    const char* conversion;
};
constexpr size_t kAnyLength = std::string_view::npos;
constexpr DateLetter kDateLetters[] = {
    {'y', 2, 2, "%y"}, {'y', 4, 4, "%Y"}, {'Y', 2, 2, "%g"}, {'Y', 4, 4, "%G"},
    {'M', 2, 2, "%m"}, {'M', 3, 3, "%b"}, {'M', 4, kAnyLength, "%B"},
    {'w', 2, 2, "%W"}, {'D', 3, 3, "%j"}, {'d', 2, 2, "%d"}, {'u', 1, 1, "%u"},
    {'E', 3, 3, "%a"}, {'E', 4, kAnyLength, "%A"},
    {'a', 2, 2, "%p"}, {'H', 2, 2, "%H"}, {'h', 2, 2, "%I"}, {'m', 2, 2, "%M"}, {'s', 2, 2, "%S"},
    {'z', 1, 1, "%Z"}, {'Z', 1, 1, "%z"},
};

// The strftime form of the date pattern inside "%d{...}", as log4cplus
// converts it: each run of one character gives the conversion of a date letter
// for that run's length, nothing for a date letter of another length, and
// any other character once.
std::string strftime_form_of_date(std::string_view date_pattern) {
    std::string form;
    for (size_t at = 0; at < date_pattern.size();) {
        const char c = date_pattern[at];
        const size_t end = std::min(date_pattern.find_first_not_of(c, at), date_pattern.size());
        const size_t length = end - at;
        at = end;
        bool date_letter = false;
        for (const DateLetter& d : kDateLetters) {
            if (d.letter != c) continue;
            date_letter = true;
            if (length >= d.shortest && length <= d.longest) form += d.conversion;
        }
        if (!date_letter) form += c;
    }
    return form;
}

// The strftime form of a whole FilenamePattern: "%d" is the date
// "%Y-%m-%d", "%d{...}" the date pattern inside; a "%d{" without its "}"
// ends the name. The rest stays as it is, so strftime conversions written
// there take effect too.
std::string strftime_form_of_file_name(std::string_view pattern) {
    std::string form;
    for (size_t at = 0; at < pattern.size(); ++at) {
        if (!pattern.substr(at).starts_with("%d")) {
            form += pattern[at];
        } else if (!pattern.substr(at + 2).starts_with('{')) {
            form += "%Y-%m-%d";
            ++at;
        } else {
            const size_t close = pattern.find('}', at + 3);
            if (close == std::string_view::npos) break;
            form += strftime_form_of_date(pattern.substr(at + 3, close - (at + 3)));
            at = close;
        }
    }
    return form;
}

constexpr std::string_view kAsyncAppender = "log4cplus::AsyncAppender";
constexpr std::string_view kTimeBasedAppender = "log4cplus::TimeBasedRollingFileAppender";

// The file that an appender of `class_name` opens as it is made from
// `settings`; empty when it opens none. Any appender with "File" opens that
// file; a TimeBasedRollingFileAppender without it opens the file its
// FilenamePattern names for the current time; an AsyncAppender makes the
// appender it passes records to from its settings "Appender" (the class) and
// "Appender.*".
std::string opened_file(const std::string& class_name, const Properties& settings) {
    if (class_name == kAsyncAppender) {
        return opened_file(settings.getProperty(LOG4CPLUS_TEXT("Appender")),
                           settings.getPropertySubset(LOG4CPLUS_TEXT("Appender.")));
    }
    const std::string& file = settings.getProperty(LOG4CPLUS_TEXT("File"));
    if (!file.empty() || class_name != kTimeBasedAppender) return file;
    const std::string& pattern = settings.getProperty(LOG4CPLUS_TEXT("FilenamePattern"));
    return pattern.empty() ? std::string() : logging_detail::time_based_file_name(pattern);
}

// A file output that is a FIFO would hold start-up in its open until
// something reads the FIFO, and each record after that until it is read: it
// is refused, as an output that cannot be opened is. `settings` have the
// "log4cplus." prefix removed.
void check_log_files(const fs::path& config_file, const Properties& settings) {
    const Properties appender_settings = settings.getPropertySubset(LOG4CPLUS_TEXT("appender."));
    for (const std::string& name : appender_settings.propertyNames()) {
        if (name.find('.') != std::string::npos) continue;
        const std::string file = opened_file(appender_settings.getProperty(name),
                                             appender_settings.getPropertySubset(name + "."));
        struct stat st {};
        if (!file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            throw misstated(config_file, "log file " + file + ": a FIFO, not a regular file");
    }
}

// Configures from settings as given: log4cplus's own configure() would first
// substitute ${...} from the environment, which the configuration must not see.
class SettingsConfigurator final : public log4cplus::PropertyConfigurator {
public:
    explicit SettingsConfigurator(const Properties& settings) : PropertyConfigurator(Properties{}) {
        properties = settings;
    }

    void configure() override {
        configureAppenders();
        configureLoggers();
        configureAdditivity();
        appenders.clear();
    }
};

// Holds what log4cplus reports on the standard error stream (std::cerr)
// while it lives; log4cplus reports configuration faults there and does not throw.
class ConsoleReportCapture {
public:
    ConsoleReportCapture() : saved_(std::cerr.rdbuf(&captured_)) {}
    ~ConsoleReportCapture() { std::cerr.rdbuf(saved_); }
    ConsoleReportCapture(const ConsoleReportCapture&) = delete;
    ConsoleReportCapture& operator=(const ConsoleReportCapture&) = delete;

    // Ends the capture. Returns the error reports, one per line; passes any
    // other report on to the standard error stream.
    std::string finish() {
        std::cerr.rdbuf(saved_);
        std::istringstream lines(captured_.str());
        std::string errors, line;
        while (std::getline(lines, line)) {
            if (line.starts_with(kLogLogErrorPrefix)) {
                if (!errors.empty()) errors += "; ";
                errors += line.substr(kLogLogErrorPrefix.size());
            } else {
                std::cerr << line << '\n';
            }
        }
        return errors;
    }

private:
    std::stringbuf captured_;
    std::streambuf* saved_;
};

// True when the records of `logger` reach an appender: one of its own, or
// through additivity one of its ancestors' up to the root logger.
bool reaches_an_appender(log4cplus::Logger logger) {
    const log4cplus::tstring root_name = log4cplus::Logger::getRoot().getName();
    for (;;) {
        if (!logger.getAllAppenders().empty()) return true;
        if (!logger.getAdditivity() || logger.getName() == root_name) return false;
        logger = logger.getParent();
    }
}

void configure_from_file(const fs::path& config_file, const std::string& log_file) {
    const std::string text = read_startup_file(config_file, "logging configuration");
    if (!xlsx::utf8::is_valid(text)) throw misstated(config_file, "not valid UTF-8");

    std::istringstream stream(text);
    Properties all(stream);
    for (const std::string& key : all.propertyNames()) {
        std::string value = all.getProperty(key);
        bool changed = false;
        for (size_t at = value.find(kLogFileDefault); at != std::string::npos;
             at = value.find(kLogFileDefault, at + log_file.size())) {
            value.replace(at, kLogFileDefault.size(), log_file);
            changed = true;
        }
        if (changed) all.setProperty(key, value);
    }
    const Properties settings = all.getPropertySubset(LOG4CPLUS_TEXT("log4cplus."));
    check_settings(config_file, settings);
    check_log_files(config_file, settings);

    log4cplus::helpers::getLogLog().setQuietMode(false);  // the reports are needed below
    ConsoleReportCapture capture;
    SettingsConfigurator(settings).configure();
    const std::string errors = capture.finish();
    if (!errors.empty()) throw misstated(config_file, errors);
    // An empty file, one of comments only, or a key that is not recognised
    // (after a byte-order mark, say) configures without complaint and loses
    // every record. A file that sets the level of "tabulon", or the root's
    // that it inherits, to OFF says on purpose that nothing is logged.
    const log4cplus::Logger& logger = _logger();
    if (logger.getChainedLogLevel() != log4cplus::OFF_LOG_LEVEL && !reaches_an_appender(logger)) {
        throw misstated(config_file, "the records of logger \"tabulon\" reach no appender (none of its own, "
                                     "none inherited from the root logger)");
    }
}

// log4cplus writes a record to std::cerr in pieces (time, level, message, line
// end), and on the unbuffered standard error stream each piece is a write of
// its own. Buffered by line, a record goes out in one write: a fraction of the
// system calls for a run of many progress lines.
void buffer_standard_error_by_line() {
    std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
    std::cerr.unsetf(std::ios_base::unitbuf);
}

void configure_fallback() {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    log4cplus::SharedAppenderPtr console(
        new log4cplus::ConsoleAppender(/*logToStdErr=*/true, /*immediateFlush=*/true));
    console->setLayout(std::make_unique<log4cplus::PatternLayout>(kLineForm));
    root.addAppender(console);
}

}  // namespace

void configure_logging(const std::optional<fs::path>& config_path) {
    _configure_logging_for(executable_dir(), config_path);
}

void _configure_logging_for(const fs::path& exe_dir, const std::optional<fs::path>& config_path) {
    _logger();
    buffer_standard_error_by_line();
    const fs::path config_file = choose_config_file(exe_dir, config_path);
    const fs::path log_dir = base_dir_of(exe_dir) / "log";
    fs::create_directories(log_dir);

    if (core::path_exists(config_file)) {
        // generic_string: "/" as the separator, as log4cplus values expect.
        configure_from_file(config_file, (log_dir / "app.log").generic_string());
    } else {
        configure_fallback();
    }
}

fs::path _resolve_base_dir() { return base_dir_of(executable_dir()); }

namespace logging_detail {

std::string format_message(std::string_view message, const std::vector<std::string>* args) {
    if (args == nullptr) return std::string(message);
    std::string text;
    text.reserve(message.size());
    size_t next = 0;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '%' && i + 1 < message.size()) {
            const char conversion = message[i + 1];
            if (conversion == 's' && next < args->size()) {
                text += (*args)[next++];
                ++i;
                continue;
            }
            if (conversion == '%') {
                text += '%';
                ++i;
                continue;
            }
        }
        text += message[i];
    }
    return text;
}

std::string time_based_file_name(std::string_view pattern) {
    // Local time, as log4cplus names the file.
    return log4cplus::helpers::getFormattedTime(strftime_form_of_file_name(pattern), log4cplus::helpers::now(),
                                                /*use_gmtime=*/false);
}

void write(Level level, std::string_view message, const std::vector<std::string>* args) noexcept {
    try {
        const log4cplus::Logger& logger = _logger();
        const log4cplus::LogLevel log_level =
            level == Level::Info ? log4cplus::INFO_LOG_LEVEL : log4cplus::ERROR_LOG_LEVEL;
        if (logger.isEnabledFor(log_level)) logger.forcedLog(log_level, format_message(message, args));
    } catch (...) {
        // A record that cannot be written is dropped; callers carry on.
    }
}

}  // namespace logging_detail

}  // namespace tabulon
