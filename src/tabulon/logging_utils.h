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

// Writes one record; without arguments the message is taken literally,
// otherwise each "%s" takes the next argument's text.
void write(Level level, std::string_view message, const std::vector<std::string>* args);

}  // namespace logging_detail

template <typename... Args>
void log_info(std::string_view message, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        logging_detail::write(logging_detail::Level::Info, message, nullptr);
    } else {
        const std::vector<std::string> texts{logging_detail::to_text(args)...};
        logging_detail::write(logging_detail::Level::Info, message, &texts);
    }
}

template <typename... Args>
void log_error(std::string_view message, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        logging_detail::write(logging_detail::Level::Error, message, nullptr);
    } else {
        const std::vector<std::string> texts{logging_detail::to_text(args)...};
        logging_detail::write(logging_detail::Level::Error, message, &texts);
    }
}

}  // namespace tabulon
