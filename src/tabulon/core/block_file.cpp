#include "tabulon/core/block_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tabulon::core {

BlockFile::BlockFile(const std::filesystem::path& path) : path_(path) {
    // The name was free when it was chosen. A file that has appeared there
    // since is left alone, and a link is not followed to somewhere else: both
    // fail the write instead of overwriting something.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) fail("cannot create file", errno);
    buffer_.reserve(kBlockSize + kBlockSize / 4);
}

BlockFile::~BlockFile() {
    if (fd_ >= 0) ::close(fd_);
}

void BlockFile::write_buffer() {
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // The file ends where the failed write left it: what is still
            // buffered is dropped, so that close() does not write the bytes
            // that already went out a second time.
            buffer_.clear();
            failed_ = true;
            fail("cannot write file", error);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
        written_ += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

void BlockFile::drop_unfinished_record() {
    if (failed_) return;
    if (record_end_ >= written_) {
        buffer_.resize(record_end_ - written_);
        return;
    }
    // A first part of the record has gone out: the file is cut back to the
    // end of the last whole record, and goes on from there.
    buffer_.clear();
    const auto end = static_cast<off_t>(record_end_);
    int result;
    while ((result = ::ftruncate(fd_, end)) != 0 && errno == EINTR) {
    }
    if (result != 0 || ::lseek(fd_, end, SEEK_SET) < 0) {
        failed_ = true;
        fail("cannot cut file back", errno);
    }
    written_ = record_end_;
}

void BlockFile::close() {
    write_buffer();
    const int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is released even when close reports EINTR.
    if (::close(fd) != 0 && errno != EINTR) fail("cannot close file", errno);
}

void BlockFile::fail(const char* what, int error) const {
    throw std::filesystem::filesystem_error(what, path_,
                                            std::error_code(error, std::system_category()));
}

}  // namespace tabulon::core
