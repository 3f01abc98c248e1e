// g++ 12 with the sanitizers reports a false -Wmaybe-uninitialized inside
// <regex> (std::function in its bracket matcher) where the regex below is
// built; the warning carries the standard headers' location, so it is
// silenced for those headers only, before anything else includes them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <functional>
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "tabulon/core/naming.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "tabulon/core/fs_probe.h"
#include "xlsx/ascii.h"
#include "xlsx/utf8.h"

namespace tabulon::core {

namespace utf8 = xlsx::utf8;

// All nine characters are ASCII and no byte of a multi-byte UTF-8 sequence is
// ASCII, so this byte-wise class is exact on UTF-8 text.
const std::regex INVALID_FILENAME_CHARS(R"([\\/:*?"<>|])");

// is_reserved looks names up here after upper-casing them, so a match ignores case; every entry
// has three or four characters.
const std::set<std::string> WINDOWS_RESERVED_NAMES{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

namespace {

constexpr std::string_view kFallbackTitle = "sheet";
constexpr std::string_view kExtension = ".csv";

bool is_invalid_filename_char(char32_t c) {
    switch (c) {
        case U'\\': case U'/': case U':': case U'*': case U'?':
        case U'"': case U'<': case U'>': case U'|':
            return true;
        default:
            return false;
    }
}

// White space in the Unicode sense, the information separators 1C to 1F, NEL, the no-break space
// and the ideographic space included; only the outer trim of a title uses it.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_dot_or_blank(char32_t c) { return c == U'.' || c == U' '; }

// A byte of an ill-formed sequence is carried as a value above the code point
// range, so that it counts as one character and comes back unchanged.
constexpr char32_t kRawByteBase = 0x110000;

// One char32_t per character: any step other than Invalid adds its code_point, and each byte of an
// invalid step becomes its own raw value, so the length of the result counts characters, not
// bytes.
std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const utf8::Step step = utf8::read(p, end);
        if (step.kind == utf8::StepKind::Invalid) {
            for (int i = 0; i < step.length; ++i) out += kRawByteBase + p[i];
        } else {
            out += step.code_point;
        }
        p += step.length;
    }
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // A raw value is written back as the very byte it came from, so ill-formed input passes
        // through sanitizing unchanged.
        if (c >= kRawByteBase) out += static_cast<char>(c - kRawByteBase);
        else utf8::append(out, c);
    }
    return out;
}

template <typename Pred>
void trim_end(std::u32string& text, Pred pred) {
    while (!text.empty() && pred(text.back())) text.pop_back();
}

// Anything longer than four characters is rejected before upper-casing, as no reserved name is
// longer; "con" becomes "CON" and matches, "CONS" does not.
bool is_reserved(std::string_view stem) {
    if (stem.size() > 4) return false;
    return WINDOWS_RESERVED_NAMES.contains(xlsx::ascii::upper(stem));
}

// Seventeen digits with no separators: four of year, two each of month, day, hour, minute and
// second, three of milliseconds; month 3 is written 03 and 7 ms as 007.
std::string timestamp(const LocalTime& t) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return buf;
}

LocalTime read_local_clock() {
    const auto now = std::chrono::system_clock::now();
    // Flooring to milliseconds and then to seconds leaves their difference in 0 to 999, even for a
    // time before the epoch.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(ms);
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,         local.tm_sec,     static_cast<int>((ms - seconds).count())};
}

}  // namespace

std::string sanitize_sheet_name(std::string_view name, int max_length) {
    std::u32string text = decode(name);
    for (char32_t& c : text)
        if (is_invalid_filename_char(c)) c = U'_';

    std::size_t first = 0;
    while (first < text.size() && is_white_space(text[first])) ++first;
    text.erase(0, first);
    trim_end(text, is_white_space);

    // Dots and blanks are trimmed both before and after the cut, since the cut can expose new
    // trailing ones: "ab. cd" with max_length 3 becomes "ab." and then "ab".
    trim_end(text, is_dot_or_blank);
    // The limit counts decoded characters; a zero or negative max_length empties the text, which
    // then falls back to "sheet".
    const std::size_t limit = max_length > 0 ? static_cast<std::size_t>(max_length) : 0;
    if (text.size() > limit) text.resize(limit);
    trim_end(text, is_dot_or_blank);

    const std::string result = text.empty() ? std::string(kFallbackTitle) : encode(text);
    return ensure_non_reserved_stem(result);
}

std::string ensure_non_reserved_stem(std::string_view stem) {
    std::string result;
    if (is_reserved(stem)) result.push_back('_');
    result.append(stem);
    return result;
}

std::filesystem::path resolve_collision(const std::filesystem::path& output_dir,
                                        std::string_view stem) {
    return resolve_collision(output_dir, stem, read_local_clock);
}

std::filesystem::path resolve_collision(const std::filesystem::path& output_dir,
                                        std::string_view stem, const LocalClock& clock) {
    // The stem is checked again here, so a reserved stem gets its underscore even when it did not
    // come through sanitize_sheet_name.
    const std::string safe_stem = ensure_non_reserved_stem(stem);
    std::filesystem::path candidate = output_dir / (safe_stem + std::string(kExtension));
    if (!entry_exists(candidate)) return candidate;

    // The clock is read only when the plain name is taken, and just this once; every later
    // candidate shares this base, such as "Data_" plus seventeen digits plus "_001.csv".
    const std::string base = safe_stem + "_" + timestamp(clock());
    candidate = output_dir / (base + std::string(kExtension));
    if (!entry_exists(candidate)) return candidate;

    // The sequence has at least three digits, so after 999 the names grow to "_1000"; the loop
    // ends only when a free name turns up.
    for (unsigned long long sequence = 1;; ++sequence) {
        char number[32];
        std::snprintf(number, sizeof number, "%03llu", sequence);
        candidate = output_dir / (base + "_" + number + std::string(kExtension));
        if (!entry_exists(candidate)) return candidate;
    }
}

}  // namespace tabulon::core
