#pragma once

// The data files that start-up reads (the logging configuration, the window
// layout), each read whole into memory.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tabulon {

// The largest start-up file taken; the installed ones are a few kilobytes.
inline constexpr std::size_t kStartupFileLimit = 1024 * 1024;

// The bytes of the start-up file at `path`, which `what` names in error texts
// ("logging configuration"). Only a regular file of at most kStartupFileLimit
// bytes is read, and its open does not block: a FIFO would hold start-up
// before any window appears, and a link to a device such as /dev/zero would
// be read until memory runs out.
// Throws std::filesystem::filesystem_error ("cannot read the <what>") when
// the system refuses the open or a read, or for a folder (EISDIR); and
// std::runtime_error ("<what> <path>: not a regular file", "...: larger than
// 1 MiB") for a file it does not take.
std::string read_startup_file(const std::filesystem::path& path, std::string_view what);

}  // namespace tabulon
