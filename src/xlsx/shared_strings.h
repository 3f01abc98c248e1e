#pragma once

// The shared text table of a workbook, read once per open and held: all
// entries back to back in one buffer, and where each ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xlsx::detail {

class Package;
struct PartEntry;

// Text appended piece by piece to one buffer grown with realloc: the C
// library moves a large block by remapping its pages instead of copying it,
// so growing costs neither a copy of what the buffer holds nor, for the time
// of the copy, the memory of two buffers.
class GrowingText {
public:
    GrowingText() = default;
    GrowingText(GrowingText&& other) noexcept
        : data_(std::move(other.data_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    GrowingText& operator=(GrowingText&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    void append(std::string_view text);
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    struct Free {
        void operator()(char* p) const;
    };
    std::unique_ptr<char[], Free> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class SharedStrings {
public:
    size_t size() const { return ends_.size(); }
    std::string_view operator[](size_t index) const {
        const size_t begin = index == 0 ? 0 : ends_[index - 1];
        return {text_.data() + begin, ends_[index] - begin};
    }

    // Appends one entry. All text stays below 4 GiB (the limits below).
    void add(std::string_view entry) {
        text_.append(entry);
        ends_.push_back(static_cast<uint32_t>(text_.size()));
    }
    // The text of all entries together.
    size_t text_bytes() const { return text_.size(); }

private:
    GrowingText text_;
    std::vector<uint32_t> ends_;
};

// What one table may hold: its decoded text, the number of its entries and
// the text of one entry.
struct SharedStringsLimits {
    size_t text_bytes = size_t{512} << 20;
    size_t entries = size_t{32} << 20;
    size_t entry_bytes = size_t{64} << 20;
};

// Removes every "x005F_" from `text` from position `begin` on.
void remove_x005f(std::string& text, size_t begin);

// Reads the shared text table: each entry's plain text followed by its
// formatted runs, phonetic runs left out, "x005F_" removed. Throws Error,
// also for a table past `limits`.
SharedStrings read_shared_strings(Package& package, const PartEntry& entry, const SharedStringsLimits& limits = {});

}  // namespace xlsx::detail
