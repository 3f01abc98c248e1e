#pragma once

// Logging set-up and the two helpers that write through the logger "tabulon".

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

// Sets up logging once at start-up: creates the log folder, then configures
// from "logging.ini" (or `config_path`) or falls back to INFO on standard
// error. Every failure is raised to the caller.
void configure_logging(const std::optional<std::filesystem::path>& config_path = std::nullopt);

// configure_logging for an executable that lies in `exe_dir` (absolute, no
// trailing separator). configure_logging passes the running executable's folder.
void _configure_logging_for(const std::filesystem::path& exe_dir,
                            const std::optional<std::filesystem::path>& config_path);

// The parent folder of the folder that holds the running executable.
std::filesystem::path _resolve_base_dir();

namespace logging_detail {

inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const char* s) { return std::string(s); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(const std::filesystem::path& p) { return p.string(); }
inline std::string to_text(bool b) { return b ? "True" : "False"; }
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string to_text(T n) {
    return std::to_string(n);
}

enum class Level { Info, Error };

// The text of one record. Without arguments (`args` null) the message is
// taken literally; otherwise each "%s" takes the next argument's text and
// "%%" gives "%". A "%s" left without an argument stays as it is.
std::string format_message(std::string_view message, const std::vector<std::string>* args);

// The file that a log4cplus::TimeBasedRollingFileAppender without a "File"
// setting opens now, named by its "FilenamePattern" `pattern`.
std::string time_based_file_name(std::string_view pattern);

// Writes one record through the logger "tabulon"; never throws.
void write(Level level, std::string_view message, const std::vector<std::string>* args) noexcept;

// Formats the arguments' texts and writes one record at `level`.
template <typename... Args>
void write_record(Level level, std::string_view message, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        write(level, message, nullptr);
    } else {
        const std::vector<std::string> texts{to_text(args)...};
        write(level, message, &texts);
    }
}

}  // namespace logging_detail

template <typename... Args>
void log_info(std::string_view message, const Args&... args) {
    logging_detail::write_record(logging_detail::Level::Info, message, args...);
}

template <typename... Args>
void log_error(std::string_view message, const Args&... args) {
    logging_detail::write_record(logging_detail::Level::Error, message, args...);
}

}  // namespace tabulon
