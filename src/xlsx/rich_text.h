#pragma once

// The text of a rich text element (a shared text entry <si> or an inline text
// <is>): its plain <t> text followed by the <t> texts of its formatted runs
// <r>, in order; phonetic runs <rPh> and everything else left out.

#include <string>
#include <string_view>

namespace xlsx::detail {

class RichText {
public:
    // Starts collecting at the element's start tag; plain text goes to `out`.
    void begin(std::string& out) {
        out_ = &out;
        runs_.clear();
        depth_ = 0;
        target_ = nullptr;
    }
    // An element inside the rich text element; `ours` when it is in the main namespace.
    void on_start(std::string_view local, bool ours) {
        ++depth_;
        if (!ours) return;
        if (depth_ == 1 && local == "t") target_ = out_;
        else if (depth_ == 1 && local == "r") in_run_ = true;
        else if (depth_ == 2 && in_run_ && local == "t") target_ = &runs_;
    }
    // The end of an element inside; false when it ends the rich text element itself.
    bool on_end() {
        if (depth_ == 0) {
            out_->append(runs_);
            runs_.clear();
            return false;
        }
        if (depth_ <= 2) target_ = nullptr;
        if (depth_ == 1) in_run_ = false;
        --depth_;
        return true;
    }
    // Appends the text when it belongs to a <t>; returns the buffer written, or nullptr.
    std::string* on_text(std::string_view text) {
        if (target_) target_->append(text);
        return target_;
    }

    // Bytes of run text held back until the element ends.
    size_t held_back() const { return runs_.size(); }

private:
    std::string* out_ = nullptr;
    std::string* target_ = nullptr;
    std::string runs_;
    int depth_ = 0;
    bool in_run_ = false;
};

}  // namespace xlsx::detail
