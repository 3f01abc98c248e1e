#pragma once

// An output file written in large blocks: bytes collect in a buffer that goes
// to the file whenever it passes the block size, and at close. The file is
// made of records; one that fails halfway can be taken back, also when its
// first part has already gone to the file.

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

    // Marks the end of a whole record: what follows belongs to the next one.
    void end_record() { record_end_ = written_ + buffer_.size(); }
    // Takes back the bytes after the last whole record, those already written
    // included. After a failed write it does nothing: the file keeps what
    // reached it. Throws std::filesystem::filesystem_error.
    void drop_unfinished_record();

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
    std::size_t written_ = 0;     // bytes that reached the file
    std::size_t record_end_ = 0;  // where the last whole record ends
    bool failed_ = false;         // a write or a cut-back failed: the file keeps what it holds
};

}  // namespace tabulon::core
