#include "xlsx/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "xlsx/ascii.h"
#include "xlsx/package_testing.h"
#include "xlsx/workbook.h"

namespace xlsx::testing_hooks {
ReadAtFn read_at = &::pread;
}  // namespace xlsx::testing_hooks

namespace xlsx::detail {

// The workbook's file as a libzip source, read with pread(). It keeps the
// error number of a read that the system failed: libzip reports a failed read
// of a part's data as a premature end of the file, without the number.
struct FileSource {
    int fd = -1;
    uint64_t size = 0;
    time_t mtime = 0;
    uint64_t offset = 0;
    int failed_read = 0;  // errno of a failed read, 0 when none since it was last cleared
    zip_error_t error{};
};

namespace {

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The form under which odd names still match: lower case, "/" for "\", no leading "/".
std::string fold_name(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (char c : name) folded += c == '\\' ? '/' : ascii::to_lower(c);
    const size_t start = folded.find_first_not_of('/');
    folded.erase(0, start == std::string::npos ? folded.size() : start);
    return folded;
}

// True when the open file begins with the signature of an OLE compound file:
// the container of password-protected workbooks and of .xls files.
bool is_compound_file(int fd) {
    static constexpr char kSignature[] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    char head[sizeof kSignature] = {};
    ssize_t n;
    while ((n = ::pread(fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof head) && std::equal(head, head + sizeof head, kSignature);
}

zip_int64_t serve_file(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    FileSource& source = *static_cast<FileSource*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            source.offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const uint64_t wanted = std::min<uint64_t>(length, source.size - std::min(source.offset, source.size));
            auto* out = static_cast<char*>(data);
            uint64_t done = 0;
            while (done < wanted) {
                const ssize_t n = testing_hooks::read_at(source.fd, out + done, wanted - done,
                                                         static_cast<off_t>(source.offset + done));
                if (n > 0) {
                    done += static_cast<uint64_t>(n);
                } else if (n == 0) {
                    break;  // the file has become shorter
                } else if (errno != EINTR) {
                    source.failed_read = errno;
                    zip_error_set(&source.error, ZIP_ER_READ, source.failed_read);
                    return -1;
                }
            }
            source.offset += done;
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = source.size;
            st->mtime = source.mtime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source.error, data, length);
        case ZIP_SOURCE_FREE:
            ::close(source.fd);
            zip_error_fini(&source.error);
            delete &source;
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t at =
                zip_source_seek_compute_offset(source.offset, source.size, data, length, &source.error);
            if (at < 0) return -1;
            source.offset = static_cast<uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(source.offset);
        case ZIP_SOURCE_ACCEPT_EMPTY:
            return 0;  // an empty file is no package
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// A libzip source reading the regular file at `path`, its state in `state`.
// Throws Error when the file cannot be opened.
zip_source_t* open_file_source(const std::filesystem::path& path, FileSource*& state) {
    // Without blocking: the open of a FIFO would wait for a writer that may
    // never come (the name may have been given to one since the folder was
    // listed). Only a regular file is read; its reads then block as usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Error("cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (const int flags = ::fcntl(fd, F_GETFL);
               flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
    }
    if (!why.empty()) {
        ::close(fd);
        throw Error("cannot open " + path.string() + ": " + why);
    }
    auto* source = new FileSource{.fd = fd, .size = static_cast<uint64_t>(st.st_size), .mtime = st.st_mtime};
    zip_error_init(&source->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* zs = zip_source_function_create(serve_file, source, &error);
    if (!zs) {
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        serve_file(source, nullptr, 0, ZIP_SOURCE_FREE);
        throw Error("cannot open " + path.string() + ": " + why);
    }
    zip_error_fini(&error);
    state = source;
    return zs;
}

}  // namespace

Package::Package(const std::filesystem::path& path) : path_(path.string()) {
    zip_source_t* source = open_file_source(path, source_);
    zip_error_t error;
    zip_error_init(&error);
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (!archive_) {
        const int failed_read = source_->failed_read;
        // Read through the open file: the name may lead elsewhere by now.
        const bool compound = failed_read == 0 && code == ZIP_ER_NOZIP && is_compound_file(source_->fd);
        zip_source_free(source);
        source_ = nullptr;
        if (failed_read != 0)
            throw FileSystemError(std::error_code(failed_read, std::system_category()), "cannot read " + path_);
        if (compound)
            throw Error("an OLE compound file, not a ZIP package (a password-protected workbook or an .xls file): " +
                        path.string());
        if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
            throw Error("not a ZIP package: " + path.string());
        throw Error("cannot open " + path.string() + ": " + zip_error_text(code));
    }
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0);
        if (!name) continue;
        exact_.emplace(name, static_cast<uint64_t>(i));
        folded_.emplace(fold_name(name), static_cast<uint64_t>(i));
    }
}

Package::~Package() { close(); }

void Package::close() {
    if (!archive_) return;
    for (PartStream* stream : streams_) stream->detach();
    streams_.clear();
    const std::lock_guard lock(mutex_);
    zip_discard(archive_);
    archive_ = nullptr;
    source_ = nullptr;
}

// A failed read of `part`: a FileSystemError, with the system's error number,
// when the system failed a read of the file for it (an I/O error of the disk
// or the network share that holds the workbook), `failed_read` unless libzip
// kept the number itself; an Error otherwise.
void Package::throw_read_failure(const std::string& part, zip_error_t* error, int failed_read) const {
    int system_code = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    if (system_code == 0) system_code = failed_read;
    if (system_code != 0) {
        throw FileSystemError(std::error_code(system_code, std::system_category()),
                              "cannot read " + part + " of " + path_);
    }
    throw Error("cannot read " + part + ": " + zip_error_strerror(error));
}

PartEntry Package::entry(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    PartEntry e;
    e.index = index;
    const std::lock_guard lock(mutex_);
    if (zip_stat_index(archive_, index, 0, &st) == 0) {
        if (st.valid & ZIP_STAT_NAME) e.name = st.name;
        if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
        if (st.valid & ZIP_STAT_COMP_SIZE) e.compressed_size = st.comp_size;
        if (st.valid & ZIP_STAT_CRC) e.crc = st.crc;
    }
    return e;
}

std::optional<PartEntry> Package::find(std::string_view part_name) const {
    if (!archive_) return std::nullopt;
    if (auto it = exact_.find(part_name); it != exact_.end()) return entry(it->second);
    if (auto it = folded_.find(fold_name(part_name)); it != folded_.end()) return entry(it->second);
    return std::nullopt;
}

// The inflated chunks of a part in a ring of buffers: the producing thread
// fills the buffer after the last filled one while fewer than all are full;
// read() empties them in order. A filled buffer belongs to the reader until
// it has been read whole.
struct PartStream::ReadAhead {
    static constexpr size_t kBuffers = 4;
    static constexpr size_t kBufferSize = 256 * 1024;
    static constexpr uint64_t kMinimumPart = kBuffers * kBufferSize;

    std::mutex mutex;
    std::condition_variable changed;
    std::array<std::unique_ptr<char[]>, kBuffers> data;
    std::array<size_t, kBuffers> size{};
    uint64_t filled = 0;  // buffers filled so far
    uint64_t taken = 0;   // buffers read whole so far
    size_t offset = 0;    // bytes read of the buffer being read
    bool stop = false;
    bool done = false;           // the producer has seen the end of the part or failed
    std::exception_ptr error;    // why it failed, after the buffers it filled
    std::thread thread;
};

PartStream::PartStream(Package& package, const PartEntry& entry, bool read_ahead)
    : package_(&package), name_(entry.name) {
    {
        const std::lock_guard lock(package.mutex_);
        if (!package.archive_) throw Error("workbook is closed");
        package.source_->failed_read = 0;
        file_ = zip_fopen_index(package.archive_, entry.index, 0);
        if (!file_) package.throw_read_failure(name_, zip_get_error(package.archive_), package.source_->failed_read);
    }
    if (read_ahead && entry.size > ReadAhead::kMinimumPart) ahead_ = std::make_unique<ReadAhead>();
    package.streams_.push_back(this);
}

PartStream::~PartStream() {
    stop_reading_ahead();
    if (!package_) return;
    auto& streams = package_->streams_;
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    const std::lock_guard lock(package_->mutex_);
    if (file_) zip_fclose(file_);
}

void PartStream::detach() {
    stop_reading_ahead();
    {
        const std::lock_guard lock(package_->mutex_);
        if (file_) zip_fclose(file_);
    }
    file_ = nullptr;
    package_ = nullptr;
}

size_t PartStream::read(char* buffer, size_t capacity) {
    if (!file_) throw Error("workbook is closed");
    return ahead_ ? take(buffer, capacity) : inflate(buffer, capacity);
}

size_t PartStream::inflate(char* buffer, size_t capacity) {
    const std::lock_guard lock(package_->mutex_);
    // libzip may hand out the bytes read before a failed read of the file and
    // report the failure at the next call, so the stream keeps it.
    FileSource& source = *package_->source_;
    source.failed_read = 0;
    const zip_int64_t n = zip_fread(file_, buffer, capacity);
    if (source.failed_read != 0) failed_read_ = source.failed_read;
    if (n < 0) package_->throw_read_failure(name_, zip_file_get_error(file_), failed_read_);
    return static_cast<size_t>(n);
}

// Copies the bytes of the buffers filled so far, waiting only when none is.
size_t PartStream::take(char* buffer, size_t capacity) {
    ReadAhead& ahead = *ahead_;
    if (!ahead.thread.joinable() && !ahead.done) {
        try {
            for (auto& data : ahead.data) data.reset(new char[ReadAhead::kBufferSize]);
            ahead.thread = std::thread([this] { produce(); });
        } catch (const std::system_error&) {
            ahead_.reset();  // no thread to be had: inflate here
            return inflate(buffer, capacity);
        }
    }
    size_t copied = 0;
    std::unique_lock lock(ahead.mutex);
    while (copied < capacity) {
        if (ahead.taken == ahead.filled) {
            if (copied > 0) break;
            ahead.changed.wait(lock, [&] { return ahead.taken != ahead.filled || ahead.done; });
            if (ahead.taken == ahead.filled) {
                if (ahead.error) std::rethrow_exception(ahead.error);
                return 0;
            }
        }
        const size_t slot = static_cast<size_t>(ahead.taken % ReadAhead::kBuffers);
        lock.unlock();
        const size_t n = std::min(capacity - copied, ahead.size[slot] - ahead.offset);
        std::memcpy(buffer + copied, ahead.data[slot].get() + ahead.offset, n);
        copied += n;
        ahead.offset += n;
        lock.lock();
        if (ahead.offset == ahead.size[slot]) {
            ahead.offset = 0;
            ++ahead.taken;
            ahead.changed.notify_all();
        }
    }
    return copied;
}

// The producing thread: the only one to read file_ while it runs.
void PartStream::produce() {
    ReadAhead& ahead = *ahead_;
    for (;;) {
        size_t slot;
        {
            std::unique_lock lock(ahead.mutex);
            ahead.changed.wait(lock, [&] { return ahead.stop || ahead.filled - ahead.taken < ReadAhead::kBuffers; });
            if (ahead.stop) return;
            slot = static_cast<size_t>(ahead.filled % ReadAhead::kBuffers);
        }
        size_t n = 0;
        std::exception_ptr error;
        try {
            n = inflate(ahead.data[slot].get(), ReadAhead::kBufferSize);
        } catch (...) {
            error = std::current_exception();
        }
        const bool last = error || n == 0;
        {
            const std::lock_guard lock(ahead.mutex);
            if (last) {
                ahead.error = error;
                ahead.done = true;
            } else {
                ahead.size[slot] = n;
                ++ahead.filled;
            }
        }
        ahead.changed.notify_all();
        if (last) return;
    }
}

void PartStream::stop_reading_ahead() {
    if (!ahead_ || !ahead_->thread.joinable()) return;
    {
        const std::lock_guard lock(ahead_->mutex);
        ahead_->stop = true;
    }
    ahead_->changed.notify_all();
    ahead_->thread.join();
}

}  // namespace xlsx::detail
