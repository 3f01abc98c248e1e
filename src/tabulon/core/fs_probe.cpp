/*
 * Answers file-system questions through stat and lstat: examine makes the call and sorts each
 * failure into "no entry" or a raised error, probe_path maps the mode bits to a PathKind, and
 * entry_exists asks only whether lstat succeeds. make_path rebuilds a path from text segment by
 * segment and never touches the file system.
 */
#include "tabulon/core/fs_probe.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tabulon::core {

namespace {

// stat() or, without following the final link, lstat() of `path`; false when
// the failure counts as no entry.
bool examine(const std::filesystem::path& path, bool follow_final_link, struct stat& st) {
    const std::string& native = path.native();
    // A name with an embedded NUL cannot be handed to the system call whole through c_str, so it
    // counts as no entry instead of being looked up cut short.
    if (native.find('\0') != std::string::npos) return false;  // invalid name

    const int rc = follow_final_link ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
    if (rc == 0) return true;
    // errno is copied at once, before anything else can overwrite it.
    const int err = errno;
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return false;
        default:
            throw std::filesystem::filesystem_error(
                "cannot examine path", path, std::error_code(err, std::system_category()));
    }
}

}  // namespace

PathKind probe_path(const std::filesystem::path& path) {
    struct stat st {};
    if (!examine(path, true, st)) return PathKind::Absent;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
    return PathKind::Other;
}

bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return examine(path, false, st);
}

std::filesystem::path make_path(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t leading = 0;
    while (leading < text.size() && text[leading] == '/') ++leading;
    // Exactly two leading separators stay two; more collapse to one.
    if (leading > 0) out.append(leading == 2 ? 2 : 1, '/');
    // Example: "a//./b/" yields the segments "a", "", ".", "b"; the empty and "." ones are
    // skipped, and the trailing separator adds nothing, leaving "a/b".
    size_t pos = leading;
    bool first_segment = true;
    while (pos < text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view segment = text.substr(pos, end - pos);
        if (!segment.empty() && segment != ".") {
            if (!first_segment) out += '/';
            out += segment;
            first_segment = false;
        }
        pos = end + 1;
    }
    if (out.empty()) out.push_back('.');
    return std::filesystem::path(out);
}

}  // namespace tabulon::core
