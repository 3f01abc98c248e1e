#pragma once

// A bound on what the reader of one part keeps in memory. Parts are streamed,
// so a part that inflates to gigabytes costs only time; what is held from it
// is counted here and refused past a fixed figure, however well the part
// compresses.

#include <cstddef>
#include <string>

#include "xlsx/workbook.h"

namespace xlsx::detail {

// The parts read whole into memory (workbook, relationships, styles) hold at
// most this much each.
inline constexpr size_t kMaxHeldBytes = 16u << 20;
// What one entry costs besides its texts (the objects that keep them).
inline constexpr size_t kEntryOverhead = 64;

// "16 MiB" for a bound of 16 MiB, as error texts give bounds.
inline std::string mib_text(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

class HeldLimit {
public:
    HeldLimit(const std::string& part, size_t max_bytes) : part_(part), max_bytes_(max_bytes) {}

    // Counts `bytes` more; throws Error once the total passes the bound.
    void add(size_t bytes) {
        held_ += bytes;
        if (held_ > max_bytes_)
            throw Error(part_ + " holds more than " + mib_text(max_bytes_) + " of entries");
    }

private:
    const std::string& part_;
    size_t max_bytes_;
    size_t held_ = 0;
};

}  // namespace xlsx::detail
