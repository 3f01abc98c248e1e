/*
 * Reads the shared text part as a stream of XML events. SharedStringsHandler gathers each entry's
 * text through a RichText, removes "x005F_" from it, checks it against the limits and appends it
 * to the SharedStrings table, whose text sits in one GrowingText buffer. read_shared_strings wires
 * the part stream, the handler and the table together and returns the table once the part is
 * parsed.
 */
#include "xlsx/shared_strings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "xlsx/held_limit.h"
#include "xlsx/package.h"
#include "xlsx/rich_text.h"
#include "xlsx/workbook.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

class SharedStringsHandler {
public:
    SharedStringsHandler(SharedStrings& table, const std::string& part, const SharedStringsLimits& limits)
        : table_(table), part_(part), limits_(limits) {}

    void on_start(std::string_view local, Ns ns, const Attributes&) {
        const bool ours = ns == Ns::Main || ns == Ns::None;
        if (in_entry_) {
            rich_.on_start(local, ours);
        } else if (++depth_ == 2 && ours && local == "si") {
            in_entry_ = true;
            entry_.clear();
            rich_.begin(entry_);
        }
    }
    void on_end() {
        if (!in_entry_) {
            --depth_;
            return;
        }
        // A true return means an element inside the entry ended. A false return means the si
        // itself closed, and RichText has already appended the held run text to entry_.
        if (rich_.on_end()) return;
        in_entry_ = false;
        --depth_;
        remove_x005f(entry_, 0);
        // The check runs again on the final text: on_end appended the runs to entry_, and removing
        // escapes only shrinks it.
        check_size();
        // The count is checked before adding, so the table never holds more than limits_.entries
        // entries. With a limit of 2, the third entry throws.
        if (table_.size() >= limits_.entries)
            throw Error("the shared text table in " + part_ + " has more than " + std::to_string(limits_.entries) +
                        " entries");
        table_.add(entry_);
    }
    void on_text(std::string_view text) {
        // Checking after each appended piece makes an oversized entry fail while it grows, instead
        // of after all of it is held.
        if (in_entry_ && rich_.on_text(text)) check_size();
    }

private:
    void check_size() const {
        // Run text stays in RichText until the entry ends, so it is added here to count toward the
        // entry's size already.
        const size_t entry = entry_.size() + rich_.held_back();
        if (entry > limits_.entry_bytes)
            throw Error("shared text entry " + std::to_string(table_.size()) + " in " + part_ + " is longer than " +
                        mib_text(limits_.entry_bytes));
        if (table_.text_bytes() + entry > limits_.text_bytes)
            throw Error("the shared text table in " + part_ + " holds more than " + mib_text(limits_.text_bytes) +
                        " of text");
    }

    SharedStrings& table_;
    const std::string& part_;
    const SharedStringsLimits& limits_;
    RichText rich_;
    std::string entry_;  // the entry being read
    int depth_ = 0;
    bool in_entry_ = false;
};

}  // namespace

void GrowingText::Free::operator()(char* p) const { std::free(p); }

void GrowingText::append(std::string_view text) {
    // This cannot overflow, because size_ never exceeds capacity_.
    if (text.size() > capacity_ - size_) {
        // Capacity at least doubles. For example, with capacity 0, appending 5 bytes gives a
        // capacity of 5; appending 3 more then gives max(8, 10) = 10.
        const size_t capacity = std::max(size_ + text.size(), 2 * capacity_);
        char* grown = static_cast<char*>(std::realloc(data_.get(), capacity));
        // When realloc fails it leaves the old block untouched, and data_ still owns it.
        if (!grown) throw std::bad_alloc();
        (void)data_.release();
        data_.reset(grown);
        capacity_ = capacity;
    }
    // data_ is still null when nothing has been appended yet; skipping empty text keeps memcpy
    // from being given a null pointer.
    if (!text.empty()) std::memcpy(data_.get() + size_, text.data(), text.size());
    size_ += text.size();
}

void remove_x005f(std::string& text, size_t begin) {
    static constexpr std::string_view kEscape = "x005F_";
    size_t found = text.find(kEscape, begin);
    if (found == std::string::npos) return;
    size_t out = found;
    // Compaction is done in place in one pass from the first match. For example, "ax005F_x005F_b"
    // becomes "ab". Matching is case-sensitive.
    for (size_t in = found; in < text.size();) {
        if (text.compare(in, kEscape.size(), kEscape) == 0) {
            in += kEscape.size();
        } else {
            text[out++] = text[in++];
        }
    }
    text.resize(out);
}

SharedStrings read_shared_strings(Package& package, const PartEntry& entry, const SharedStringsLimits& limits) {
    SharedStrings table;
    PartStream stream(package, entry);
    // The handler keeps references to the table, the part name and the limits; all three live
    // until the handler is done with them.
    SharedStringsHandler handler(table, stream.part_name(), limits);
    parse_part(stream, handler);
    return table;
}

}  // namespace xlsx::detail
