#pragma once

// File-system tests shared by the whole core. Each follows symbolic links,
// except entry_exists, which looks at the final component itself. A path that
// the system reports as not found, as running through something that is not a
// folder, as too long or invalid, or as a chain of links that cannot be
// resolved counts as absent (false). Any other failure, such as access denied,
// is raised as std::filesystem::filesystem_error.

#include <filesystem>
#include <string_view>

namespace tabulon::core {

enum class PathKind { Absent, Directory, RegularFile, Other };

PathKind probe_path(const std::filesystem::path& path);

inline bool path_exists(const std::filesystem::path& path) {
    return probe_path(path) != PathKind::Absent;
}
inline bool path_is_directory(const std::filesystem::path& path) {
    return probe_path(path) == PathKind::Directory;
}
inline bool path_is_regular_file(const std::filesystem::path& path) {
    return probe_path(path) == PathKind::RegularFile;
}

// True when anything at all carries the path's name, a link whose target is
// missing included: the final link is not followed.
bool entry_exists(const std::filesystem::path& path);

// A path made from text as the system writes paths: repeated separators and
// "." segments collapsed, no trailing separator; ".." segments stay; exactly
// two leading separators stay two. Empty text gives ".".
std::filesystem::path make_path(std::string_view text);

}  // namespace tabulon::core
