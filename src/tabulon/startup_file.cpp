/*
 * Reads a start-up file whole with POSIX calls. It opens without blocking, then uses fstat on that
 * descriptor to take only a regular file within kStartupFileLimit. It then clears O_NONBLOCK and
 * reads 8 KiB chunks to end of file, checking the limit again as the text grows. A local holder
 * closes the descriptor on every exit, throws included.
 */
#include "tabulon/startup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace tabulon {

std::string read_startup_file(const std::filesystem::path& path, std::string_view what) {
    // fail wraps an errno in a filesystem_error; refuse reports a file the system opened but this
    // code does not take.
    const auto fail = [&](int err) {
        return std::filesystem::filesystem_error("cannot read the " + std::string(what), path,
                                                 std::error_code(err, std::system_category()));
    };
    const auto refuse = [&](std::string_view why) {
        return std::runtime_error(std::string(what) + " " + path.string() + ": " + std::string(why));
    };
    constexpr std::string_view kTooLarge = "larger than 1 MiB";
    static_assert(kStartupFileLimit == 1024 * 1024, "the text above names the limit");

    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) throw fail(errno);
    struct stat st {};
    // fstat on the open descriptor tests the very file that will be read, not whatever the path
    // names later.
    if (::fstat(file.fd, &st) != 0) throw fail(errno);
    if (S_ISDIR(st.st_mode)) throw fail(EISDIR);
    if (!S_ISREG(st.st_mode)) throw refuse("not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > kStartupFileLimit) throw refuse(kTooLarge);
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw fail(errno);

    // The file may grow while it is read: the limit holds for what is read.
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n > 0) {
            if (text.size() + static_cast<std::size_t>(n) > kStartupFileLimit) throw refuse(kTooLarge);
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return text;
        } else if (errno != EINTR) {
            throw fail(errno);
        }
    }
}

}  // namespace tabulon
