#pragma once

// The ZIP package of a workbook (libzip): opening it read-only, finding parts
// by name and reading one part as a stream of inflated chunks.
//
// libzip promises nothing for threads: the streams of one archive share its
// file, on which each read seeks. Every call into libzip for a package is
// therefore made under the package's mutex, also by the thread that inflates
// a large part ahead of its reader.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xml.h"

struct zip;
struct zip_error;
struct zip_file;

namespace xlsx::detail {

// One entry of the package, as its central directory describes it.
struct PartEntry {
    uint64_t index = 0;
    std::string name;  // the entry's own name in the package
    uint64_t size = 0;
    uint64_t compressed_size = 0;
    uint32_t crc = 0;
};

// Whether two entries, of one package or of two, hold the same part as far as
// the central directories tell: the same name, size and CRC.
inline bool same_content(const PartEntry& a, const PartEntry& b) {
    return a.name == b.name && a.size == b.size && a.crc == b.crc;
}

class PartStream;
struct FileSource;

class Package {
public:
    // Opens the file read-only and keeps it open until close(). Throws Error,
    // or FileSystemError for a read of the file that the system fails (as do
    // its streams).
    explicit Package(const std::filesystem::path& path);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Releases the file; streams still open on it fail from then on.
    void close();
    bool is_open() const { return archive_ != nullptr; }

    // The entry named `part_name`: the exact name first, then compared
    // case-insensitively with "\" read as "/" and without a leading "/".
    std::optional<PartEntry> find(std::string_view part_name) const;

private:
    friend class PartStream;
    PartEntry entry(uint64_t index) const;
    [[noreturn]] void throw_read_failure(const std::string& part, zip_error* error, int failed_read) const;

    std::string path_;              // the workbook's file, as error texts name it
    FileSource* source_ = nullptr;  // the file as the archive reads it; owned by the archive
    zip* archive_ = nullptr;
    mutable std::mutex mutex_;  // held for every call into libzip on archive_ and its files
    // Entry indices by name and by folded name; ordered, so that no choice of names makes a
    // look-up slow.
    std::map<std::string, uint64_t, std::less<>> exact_;
    std::map<std::string, uint64_t, std::less<>> folded_;
    std::vector<PartStream*> streams_;
};

// Reads one part from its start, inflating it chunk by chunk.
class PartStream : public ByteSource {
public:
    // With `read_ahead`, a part of more than 1 MiB is inflated by a second
    // thread into a few buffers while the reader works on the bytes before
    // them. Nothing is sized by the sizes the package claims: what a part's
    // reader holds is bounded by that reader.
    explicit PartStream(Package& package, const PartEntry& entry, bool read_ahead = false);
    ~PartStream() override;
    PartStream(const PartStream&) = delete;
    PartStream& operator=(const PartStream&) = delete;

    size_t read(char* buffer, size_t capacity) override;
    const std::string& part_name() const override { return name_; }

private:
    friend class Package;
    struct ReadAhead;

    size_t inflate(char* buffer, size_t capacity);
    size_t take(char* buffer, size_t capacity);
    void produce();
    void stop_reading_ahead();
    void detach();

    Package* package_;
    zip_file* file_ = nullptr;
    int failed_read_ = 0;  // errno of a read of the file that failed for this stream
    std::string name_;
    std::unique_ptr<ReadAhead> ahead_;
};

}  // namespace xlsx::detail
