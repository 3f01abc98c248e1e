#pragma once

// File-name rules of the CSV output.

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <string_view>

namespace tabulon::core {

// The nine characters that Windows forbids in file names, as one character class.
extern const std::regex INVALID_FILENAME_CHARS;

// The device names that Windows reserves, in upper case.
extern const std::set<std::string> WINDOWS_RESERVED_NAMES;

// A worksheet title made into a safe, non-empty piece of a file name.
std::string sanitize_sheet_name(std::string_view name, int max_length = 100);

// `stem`, or "_" + `stem` when it is a reserved device name.
std::string ensure_non_reserved_stem(std::string_view stem);

// The path in output_dir of a CSV file name at which nothing exists yet. Any
// entry makes a name taken, a link whose target is missing too: the file is
// then created beside it, never through it.
std::filesystem::path resolve_collision(const std::filesystem::path& output_dir,
                                        std::string_view stem);

// A reading of the local clock, to the millisecond.
struct LocalTime {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int millisecond;
};
using LocalClock = std::function<LocalTime()>;

// resolve_collision with the clock given; the clock is read at most once.
std::filesystem::path resolve_collision(const std::filesystem::path& output_dir,
                                        std::string_view stem, const LocalClock& clock);

}  // namespace tabulon::core
