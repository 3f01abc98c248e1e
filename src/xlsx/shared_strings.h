#pragma once

// The shared text table of a workbook, read once per open and held.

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

    // Appends one entry made of the text that text() received since the last entry.
    void end_entry() { ends_.push_back(text_.size()); }
    std::string& text() { return text_; }
    size_t entry_begin() const { return ends_.empty() ? 0 : ends_.back(); }

private:
    std::string text_;  // all entries, back to back
    std::vector<size_t> ends_;
};

// Removes every "x005F_" from `text` from position `begin` on.
void remove_x005f(std::string& text, size_t begin);

// Reads the shared text table: each entry's plain text followed by its
// formatted runs, phonetic runs left out, "x005F_" removed. Throws Error.
SharedStrings read_shared_strings(Package& package, const PartEntry& entry);

}  // namespace xlsx::detail
