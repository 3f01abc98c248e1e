#include "xlsx/package.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>
#include <thread>

#include "xlsx/workbook.h"

namespace xlsx::detail {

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
    for (char c : name) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        folded += c;
    }
    const size_t start = folded.find_first_not_of('/');
    folded.erase(0, start == std::string::npos ? folded.size() : start);
    return folded;
}

// True when the file begins with the signature of an OLE compound file: the
// container of password-protected workbooks and of .xls files.
bool is_compound_file(const std::filesystem::path& path) {
    static constexpr char kSignature[] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    std::ifstream in(path, std::ios::binary);
    char head[sizeof kSignature] = {};
    return in.read(head, sizeof head) && std::equal(head, head + sizeof head, kSignature);
}

}  // namespace

Package::Package(const std::filesystem::path& path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive_) {
        if (code == ZIP_ER_NOZIP && is_compound_file(path))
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
    if (auto it = exact_.find(std::string(part_name)); it != exact_.end()) return entry(it->second);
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
        file_ = zip_fopen_index(package.archive_, entry.index, 0);
        if (!file_) throw Error("cannot read " + name_ + ": " + zip_strerror(package.archive_));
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
    const zip_int64_t n = zip_fread(file_, buffer, capacity);
    if (n < 0) throw Error("cannot read " + name_ + ": " + zip_file_strerror(file_));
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
