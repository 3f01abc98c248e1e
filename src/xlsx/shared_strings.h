#pragma once

// The shared text table of a workbook, read once per open and held: all
// entries back to back in one arena, and where each ends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx::detail {

class Package;
struct PartEntry;

class SharedStrings {
public:
    size_t size() const { return ends_.size(); }
    std::string_view operator[](size_t index) const {
        const size_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_).substr(begin, ends_[index] - begin);
    }

    // Appends one entry made of the text that text() received since the last
    // entry. The arena stays below 4 GiB (the limits below).
    void end_entry() { ends_.push_back(static_cast<uint32_t>(text_.size())); }
    std::string& text() { return text_; }
    size_t entry_begin() const { return ends_.empty() ? 0 : ends_.back(); }

private:
    std::string text_;  // all entries, back to back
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
