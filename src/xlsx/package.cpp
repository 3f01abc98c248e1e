#include "xlsx/package.h"

#include <zip.h>

#include <algorithm>

#include "xlsx/workbook.h"

namespace xlsx::detail {

namespace {

constexpr uint64_t kBombFloor = 64ull << 20;
constexpr uint64_t kBombRatio = 100;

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

}  // namespace

Package::Package(const std::filesystem::path& path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive_) {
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
    zip_discard(archive_);
    archive_ = nullptr;
}

PartEntry Package::entry(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    PartEntry e;
    e.index = index;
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

PartStream::PartStream(Package& package, const PartEntry& entry, bool limit_bombs)
    : package_(&package), name_(entry.name) {
    if (!package.archive_) throw Error("workbook is closed");
    file_ = zip_fopen_index(package.archive_, entry.index, 0);
    if (!file_) throw Error("cannot read " + name_ + ": " + zip_strerror(package.archive_));
    if (limit_bombs) limit_ = std::max(kBombFloor, kBombRatio * entry.compressed_size);
    package.streams_.push_back(this);
}

PartStream::~PartStream() {
    if (!package_) return;
    auto& streams = package_->streams_;
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    if (file_) zip_fclose(file_);
}

void PartStream::detach() {
    if (file_) zip_fclose(file_);
    file_ = nullptr;
    package_ = nullptr;
}

size_t PartStream::read(char* buffer, size_t capacity) {
    if (!file_) throw Error("workbook is closed");
    const zip_int64_t n = zip_fread(file_, buffer, capacity);
    if (n < 0) throw Error("cannot read " + name_ + ": " + zip_file_strerror(file_));
    total_ += static_cast<uint64_t>(n);
    if (limit_ && total_ > limit_)
        throw Error(name_ + " inflates to more than " + std::to_string(limit_ >> 20) +
                    " MiB (a decompression bomb?)");
    return static_cast<size_t>(n);
}

}  // namespace xlsx::detail
