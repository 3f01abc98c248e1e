/*
 * Classifies the number formats of a workbook's cell formats as plain, date or duration. As the
 * styles part is parsed, StylesHandler collects the codes declared in numFmts and the numFmtId of
 * each xf in cellXfs. finish, which must run after parsing, maps each xf to the class of its
 * declared code, or else to the class of the built-in format with that id. Classification looks
 * only at a code's first section: first for date letters outside quotes and brackets, then for
 * hour, minute or second brackets. Styles::of turns a cell's style text into the stored class.
 */
#include "xlsx/styles.h"

#include <array>
#include <charconv>
#include <map>
#include <string>

#include "xlsx/ascii.h"
#include "xlsx/held_limit.h"
#include "xlsx/package.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

// Everything before the first ";": "0.00;[Red]-0.00" gives "0.00". A code without ";" is returned
// whole.
std::string_view first_section(std::string_view code) { return code.substr(0, code.find(';')); }

bool is_kept_bracket(std::string_view piece) {
    // The comparison is case-sensitive; is_duration_format lowers the piece first.
    return piece == "[h]" || piece == "[hh]" || piece == "[m]" || piece == "[mm]" || piece == "[s]" ||
           piece == "[ss]";
}

bool parse_index(std::string_view text, int64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, trailing characters, a leading "+" or space, out-of-range values and negative
    // values all fail. "12a" and "-1" are rejected.
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// The class of a built-in number format id (Plain for an id without a code),
// each classified once.
NumberFormat builtin_format(int64_t id) {
    static constexpr int64_t kIds = 50;
    // The table is filled on the first call. Ids 23 to 36 have no code and stay Plain, and so does
    // any id outside 0 to 49.
    static const std::array<NumberFormat, kIds> classes = [] {
        std::array<NumberFormat, kIds> table{};
        for (int64_t i = 0; i < kIds; ++i) {
            const auto code = builtin_format_code(i);
            table[static_cast<size_t>(i)] = code ? classify_format(*code) : NumberFormat::Plain;
        }
        return table;
    }();
    return id >= 0 && id < kIds ? classes[static_cast<size_t>(id)] : NumberFormat::Plain;
}

class StylesHandler {
public:
    StylesHandler(Styles& styles, const std::string& part) : styles_(styles), held_(part, kMaxHeldBytes) {}

    void on_start(std::string_view local, Ns ns, const Attributes& attributes) {
        ++depth_;
        if (ns != Ns::Main && ns != Ns::None) return;
        // numFmts and cellXfs count only as direct children of the root, and only their direct
        // children are read.
        if (depth_ == 2 && local == "numFmts") numfmts_ = true;
        if (depth_ == 2 && local == "cellXfs") cellxfs_ = true;
        if (depth_ == 3 && numfmts_ && local == "numFmt") {
            const auto id = attributes.find("numFmtId");
            const auto code = attributes.find("formatCode");
            int64_t value;
            // A numFmt without an id, without a code, or with an unreadable id is skipped. For a
            // repeated id, the last declaration wins, but each one is charged to held_.
            if (id && code && parse_index(*id, value)) {
                held_.add(code->size() + kEntryOverhead);
                declared_.insert_or_assign(value, std::string(*code));
            }
        }
        if (depth_ == 3 && cellxfs_ && local == "xf") {
            const auto id = attributes.find("numFmtId");
            int64_t value;
            held_.add(sizeof(int64_t) + sizeof(NumberFormat));
            // Every xf takes a slot, even without a readable id, so slot positions match cell
            // style indices. -1 is never declared, and builtin_format maps it to Plain.
            xf_ids_.push_back(id && parse_index(*id, value) ? value : -1);
        }
    }
    void on_end() {
        // Leaving any child of the root ends both sections.
        if (depth_ == 2) numfmts_ = cellxfs_ = false;
        --depth_;
    }
    void on_text(std::string_view) {}

    void finish() {
        // Each declared code is classified once, however many cell formats name it.
        std::map<int64_t, NumberFormat> declared;
        // declared_ is iterated in id order, so each insertion goes at the end of the new map and
        // the end hint fits.
        for (const auto& [id, code] : declared_) declared.emplace_hint(declared.end(), id, classify_format(code));
        declared_.clear();
        styles_.formats.reserve(xf_ids_.size());
        for (const int64_t id : xf_ids_) {
            const auto it = declared.find(id);
            // A declared code overrides the built-in format with the same id.
            styles_.formats.push_back(it != declared.end() ? it->second : builtin_format(id));
        }
    }

private:
    Styles& styles_;
    HeldLimit held_;
    int depth_ = 0;
    bool numfmts_ = false, cellxfs_ = false;
    // By id; ordered, so that no choice of ids makes the look-ups slow.
    std::map<int64_t, std::string> declared_;
    std::vector<int64_t> xf_ids_;
};

}  // namespace

bool is_date_format(std::string_view code) {
    const std::string_view section = first_section(code);
    // Once a "[" has no "]" after it, no later one has: the search is not made
    // again, so that the time stays in proportion to the code's length. A
    // quote or bracket that closes is skipped whole, so each search covers
    // new ground.
    bool brackets_close = true;
    // previous holds the last character examined. A skipped quoted or bracketed piece leaves it
    // unchanged, so "_" before "[Red]" still shields a letter after it.
    char previous = '\0';
    for (size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (c == '"' || (c == '[' && brackets_close)) {
            const size_t close = section.find(c == '"' ? '"' : ']', i + 1);
            if (close == std::string_view::npos) {
                if (c == '[') brackets_close = false;
            } else if (c == '"' || !is_kept_bracket(section.substr(i, close - i + 1))) {
                i = close;
                continue;
            }
        }
        const char l = ascii::to_lower(c);
        // "yyyy-mm-dd" returns at its first y. In "0.00_m", the m follows "_" and is ignored.
        if ((l == 'd' || l == 'm' || l == 'h' || l == 'y' || l == 's') && previous != '_' && previous != '\\')
            return true;
        previous = c;
    }
    return false;
}

bool is_duration_format(std::string_view code) {
    const std::string_view section = first_section(code);
    // Every "[" before one "]" closes there: it is searched for once for all of them.
    size_t close = 0;
    for (size_t i = section.find('['); i != std::string_view::npos; i = section.find('[', i + 1)) {
        // close is searched again only once a "[" lies past it. In "[Red][h]", "[Red]" closes at
        // 4; the "[" at 5 then finds "]" at 7, and "[h]" returns true.
        if (close <= i) close = section.find(']', i + 1);
        // With no "]" after this "[", no later "[" can close either.
        if (close == std::string_view::npos) break;
        // A kept piece is at most four characters long: only such a piece is compared.
        if (close - i < 4 && is_kept_bracket(ascii::lower(section.substr(i, close - i + 1)))) return true;
    }
    return false;
}

NumberFormat classify_format(std::string_view code) {
    if (!is_date_format(code)) return NumberFormat::Plain;
    // A code must pass the date check first; "[h]:mm:ss" does so through its h and is then a
    // Duration.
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
    // kCodes holds ids 0 to 22 and kCodesFrom37 holds ids 37 to 49, so both index ranges stay
    // inside the arrays.
    if (id >= 0 && id <= 22) return kCodes[id];
    if (id >= 37 && id <= 49) return kCodesFrom37[id - 37];
    return std::nullopt;
}

NumberFormat Styles::of(std::string_view style) const {
    // Most cells name a format of one or two digits.
    if (!style.empty() && style.size() <= 2 && style[0] >= '0' && style[0] <= '9' &&
        (style.size() == 1 || (style[1] >= '0' && style[1] <= '9'))) {
        // The digits are read directly: "7" gives 7 and "12" gives 12; "05" gives 5, just as
        // parse_index would.
        const size_t index = style.size() == 1 ? size_t(style[0] - '0') : size_t((style[0] - '0') * 10 + (style[1] - '0'));
        return index < formats.size() ? formats[index] : NumberFormat::Plain;
    }
    int64_t index;
    // index is non-negative here, so the unsigned cast keeps its value for the range check.
    if (!parse_index(style, index) || static_cast<uint64_t>(index) >= formats.size()) return NumberFormat::Plain;
    return formats[static_cast<size_t>(index)];
}

Styles read_styles(Package& package, const PartEntry& entry) {
    Styles styles;
    PartStream stream(package, entry);
    StylesHandler handler(styles, stream.part_name());
    parse_part(stream, handler);
    // Formats are filled in only after the whole part is read, because declarations are needed to
    // classify the xf entries.
    handler.finish();
    return styles;
}

}  // namespace xlsx::detail
