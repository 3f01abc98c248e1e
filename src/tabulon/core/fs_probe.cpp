#include "tabulon/core/fs_probe.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tabulon::core {

PathKind probe_path(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) return PathKind::Absent;  // invalid name

    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        const int err = errno;
        switch (err) {
            case ENOENT:
            case ENOTDIR:
            case ENAMETOOLONG:
            case ELOOP:
            case EINVAL:
                return PathKind::Absent;
            default:
                throw std::filesystem::filesystem_error(
                    "cannot examine path", path, std::error_code(err, std::system_category()));
        }
    }
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
    return PathKind::Other;
}

std::filesystem::path make_path(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t leading = 0;
    while (leading < text.size() && text[leading] == '/') ++leading;
    // Exactly two leading separators stay two; more collapse to one.
    if (leading > 0) out.append(leading == 2 ? 2 : 1, '/');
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
