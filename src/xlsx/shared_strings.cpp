#include "xlsx/shared_strings.h"

#include "xlsx/package.h"
#include "xlsx/rich_text.h"
#include "xlsx/workbook.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

constexpr size_t kMaxTextBytes = 64u << 20;

class SharedStringsHandler {
public:
    SharedStringsHandler(SharedStrings& table, const std::string& part) : table_(table), part_(part) {}

    void on_start(std::string_view local, Ns ns, const Attributes&) {
        const bool ours = ns == Ns::Main || ns == Ns::None;
        if (in_entry_) {
            rich_.on_start(local, ours);
        } else if (++depth_ == 2 && ours && local == "si") {
            in_entry_ = true;
            rich_.begin(table_.text());
        }
    }
    void on_end() {
        if (!in_entry_) {
            --depth_;
            return;
        }
        if (rich_.on_end()) return;
        in_entry_ = false;
        --depth_;
        remove_x005f(table_.text(), table_.entry_begin());
        check_size();
        table_.end_entry();
    }
    void on_text(std::string_view text) {
        if (in_entry_ && rich_.on_text(text)) check_size();
    }

private:
    void check_size() const {
        if (table_.text().size() - table_.entry_begin() + rich_.held_back() > kMaxTextBytes)
            throw Error("shared text entry " + std::to_string(table_.size()) + " in " + part_ +
                        " is longer than 64 MiB");
    }

    SharedStrings& table_;
    const std::string& part_;
    RichText rich_;
    int depth_ = 0;
    bool in_entry_ = false;
};

}  // namespace

void remove_x005f(std::string& text, size_t begin) {
    static constexpr std::string_view kEscape = "x005F_";
    size_t found = text.find(kEscape, begin);
    if (found == std::string::npos) return;
    size_t out = found;
    for (size_t in = found; in < text.size();) {
        if (text.compare(in, kEscape.size(), kEscape) == 0) {
            in += kEscape.size();
        } else {
            text[out++] = text[in++];
        }
    }
    text.resize(out);
}

SharedStrings read_shared_strings(Package& package, const PartEntry& entry) {
    SharedStrings table;
    PartStream stream(package, entry, true);
    SharedStringsHandler handler(table, stream.part_name());
    parse_part(stream, handler);
    return table;
}

}  // namespace xlsx::detail
