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

}  // namespace tabulon::core
