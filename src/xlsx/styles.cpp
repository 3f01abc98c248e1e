#include "xlsx/styles.h"

#include <charconv>
#include <string>
#include <unordered_map>

#include "xlsx/ascii.h"
#include "xlsx/held_limit.h"
#include "xlsx/package.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

std::string_view first_section(std::string_view code) { return code.substr(0, code.find(';')); }

bool is_kept_bracket(std::string_view piece) {
    return piece == "[h]" || piece == "[hh]" || piece == "[m]" || piece == "[mm]" || piece == "[s]" ||
           piece == "[ss]";
}

bool parse_index(std::string_view text, int64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

class StylesHandler {
public:
    StylesHandler(Styles& styles, const std::string& part) : styles_(styles), held_(part, kMaxHeldBytes) {}

    void on_start(std::string_view local, Ns ns, const Attributes& attributes) {
        ++depth_;
        if (ns != Ns::Main && ns != Ns::None) return;
        if (depth_ == 2 && local == "numFmts") numfmts_ = true;
        if (depth_ == 2 && local == "cellXfs") cellxfs_ = true;
        if (depth_ == 3 && numfmts_ && local == "numFmt") {
            const auto id = attributes.find("numFmtId");
            const auto code = attributes.find("formatCode");
            int64_t value;
            if (id && code && parse_index(*id, value)) {
                held_.add(code->size() + kEntryOverhead);
                declared_.insert_or_assign(value, std::string(*code));
            }
        }
        if (depth_ == 3 && cellxfs_ && local == "xf") {
            const auto id = attributes.find("numFmtId");
            int64_t value;
            held_.add(sizeof(int64_t) + sizeof(NumberFormat));
            xf_ids_.push_back(id && parse_index(*id, value) ? value : -1);
        }
    }
    void on_end() {
        if (depth_ == 2) numfmts_ = cellxfs_ = false;
        --depth_;
    }
    void on_text(std::string_view) {}

    void finish() {
        styles_.formats.reserve(xf_ids_.size());
        for (const int64_t id : xf_ids_) {
            std::optional<std::string_view> code;
            if (auto it = declared_.find(id); it != declared_.end()) code = it->second;
            else code = builtin_format_code(id);
            styles_.formats.push_back(code ? classify_format(*code) : NumberFormat::Plain);
        }
    }

private:
    Styles& styles_;
    HeldLimit held_;
    int depth_ = 0;
    bool numfmts_ = false, cellxfs_ = false;
    std::unordered_map<int64_t, std::string> declared_;
    std::vector<int64_t> xf_ids_;
};

}  // namespace

bool is_date_format(std::string_view code) {
    const std::string_view section = first_section(code);
    char previous = '\0';
    for (size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (c == '"' || c == '[') {
            const size_t close = section.find(c == '"' ? '"' : ']', i + 1);
            if (close != std::string_view::npos) {
                if (c == '"' || !is_kept_bracket(section.substr(i, close - i + 1))) {
                    i = close;
                    continue;
                }
            }
        }
        const char l = ascii::to_lower(c);
        if ((l == 'd' || l == 'm' || l == 'h' || l == 'y' || l == 's') && previous != '_' && previous != '\\')
            return true;
        previous = c;
    }
    return false;
}

bool is_duration_format(std::string_view code) {
    const std::string_view section = first_section(code);
    for (size_t i = section.find('['); i != std::string_view::npos; i = section.find('[', i + 1)) {
        const size_t close = section.find(']', i + 1);
        if (close == std::string_view::npos) break;
        if (is_kept_bracket(ascii::lower(section.substr(i, close - i + 1)))) return true;
    }
    return false;
}

NumberFormat classify_format(std::string_view code) {
    if (!is_date_format(code)) return NumberFormat::Plain;
    return is_duration_format(code) ? NumberFormat::Duration : NumberFormat::Date;
}

std::optional<std::string_view> builtin_format_code(int64_t id) {
    static constexpr std::string_view kCodes[] = {
        "General", "0", "0.00", "#,##0", "#,##0.00", "\"$\"#,##0_);(\"$\"#,##0)",
        "\"$\"#,##0_);[Red](\"$\"#,##0)", "\"$\"#,##0.00_);(\"$\"#,##0.00)",
        "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)", "0%", "0.00%", "0.00E+00", "# ?/?", "# ?\?/?\?",
        "mm-dd-yy", "d-mmm-yy", "d-mmm", "mmm-yy", "h:mm AM/PM", "h:mm:ss AM/PM", "h:mm", "h:mm:ss",
        "m/d/yy h:mm"};
    static constexpr std::string_view kCodesFrom37[] = {
        "#,##0_);(#,##0)", "#,##0_);[Red](#,##0)", "#,##0.00_);(#,##0.00)", "#,##0.00_);[Red](#,##0.00)",
        "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)",
        "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"?\?_);_(@_)",
        "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)", "mm:ss", "[h]:mm:ss", "mmss.0",
        "##0.0E+0", "@"};
    if (id >= 0 && id <= 22) return kCodes[id];
    if (id >= 37 && id <= 49) return kCodesFrom37[id - 37];
    return std::nullopt;
}

NumberFormat Styles::of(std::string_view style) const {
    // Most cells name a format of one or two digits.
    if (!style.empty() && style.size() <= 2 && style[0] >= '0' && style[0] <= '9' &&
        (style.size() == 1 || (style[1] >= '0' && style[1] <= '9'))) {
        const size_t index = style.size() == 1 ? size_t(style[0] - '0') : size_t((style[0] - '0') * 10 + (style[1] - '0'));
        return index < formats.size() ? formats[index] : NumberFormat::Plain;
    }
    int64_t index;
    if (!parse_index(style, index) || static_cast<uint64_t>(index) >= formats.size()) return NumberFormat::Plain;
    return formats[static_cast<size_t>(index)];
}

Styles read_styles(Package& package, const PartEntry& entry) {
    Styles styles;
    PartStream stream(package, entry);
    StylesHandler handler(styles, stream.part_name());
    parse_part(stream, handler);
    handler.finish();
    return styles;
}

}  // namespace xlsx::detail
