#pragma once

// An output file written in large blocks: bytes collect in a buffer that goes
// to the file whenever it passes the block size, and at close.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tabulon::core {

class BlockFile {
public:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

    // Creates the file; fails when anything of that name exists, a link
    // included. Throws std::filesystem::filesystem_error.
    explicit BlockFile(const std::filesystem::path& path);
    // Closes the file if close() was not reached, dropping what is buffered.
    ~BlockFile();
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    // The bytes not yet written; append to it, then call write_if_full().
    std::string& buffer() { return buffer_; }
    void write_if_full() {
        if (buffer_.size() >= kBlockSize) write_buffer();
    }
    // Writes what is buffered and closes the file. Throws
    // std::filesystem::filesystem_error; the file is closed either way.
    // After a failed write nothing stays buffered: close() only closes.
    void close();

private:
    void write_buffer();
    [[noreturn]] void fail(const char* what, int error) const;

    std::filesystem::path path_;
    std::string buffer_;
    int fd_ = -1;
};

}  // namespace tabulon::core
