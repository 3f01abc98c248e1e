#include "tabulon/core/encoding.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <memory>

#include "xlsx/ascii.h"
#include "xlsx/utf8.h"

namespace tabulon::core {

namespace utf8 = xlsx::utf8;

namespace {

std::string describe_bytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// ---- cp932 -----------------------------------------------------------------

// For every BMP code point, its cp932 code: one byte below 0x100, else lead
// byte and trail byte; kUnmapped where cp932 has none.
using Cp932Table = std::array<uint16_t, 0x10000>;
constexpr uint16_t kUnmapped = 0xFFFF;  // never a cp932 code (lead FF is a single byte)

// Where a character has several codes, Windows encodes it with the first of:
// the JIS rows, NEC row 13 (lead 87), the IBM extension (FA-FC), the
// NEC-selected IBM extension (ED-EE). Lower is preferred.
int code_rank(uint16_t code) {
    const unsigned lead = code >> 8;
    if (lead == 0x87) return 1;
    if (lead >= 0xFA && lead <= 0xFC) return 2;
    if (lead == 0xED || lead == 0xEE) return 3;
    return 0;
}

bool preferred(uint16_t candidate, uint16_t current) {
    if (current == kUnmapped) return true;
    const int a = code_rank(candidate), b = code_rank(current);
    return a != b ? a < b : candidate < current;
}

// Mappings that Windows has and ICU's table lacks: the best-fit single bytes,
// and the JIS X 0208 characters as other systems map them, so that Japanese
// text from those systems is kept.
constexpr std::pair<char16_t, uint16_t> kCp932Overrides[] = {
    {0x0080, 0x80},   {0xF8F0, 0xA0},   {0xF8F1, 0xFD},   {0xF8F2, 0xFE},
    {0xF8F3, 0xFF},   {0x301C, 0x8160}, {0x2016, 0x8161}, {0x2212, 0x817C},
    {0x00A2, 0x8191}, {0x00A3, 0x8192}, {0x00AC, 0x81CA},
};

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Built by decoding every cp932 byte sequence with ICU's windows-932
// converter, which decodes exactly as Microsoft's published table; encoding
// through ICU instead would drop unmappable default-ignorable characters
// rather than replace them.
std::unique_ptr<const Cp932Table> build_cp932_table() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open("windows-932", &status));
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("cp932 converter unavailable: ") + u_errorName(status));
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("cp932 converter set-up failed: ") + u_errorName(status));

    auto table = std::make_unique<Cp932Table>();
    table->fill(kUnmapped);
    for (uint16_t b = 0; b < 0x80; ++b) (*table)[b] = b;

    auto consider = [&](const char* bytes, int length, uint16_t code) {
        UChar decoded[4];
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(conv.get(), decoded, 4, bytes, length, &err);
        if (U_FAILURE(err) || n != 1 || U16_IS_SURROGATE(decoded[0])) return;
        uint16_t& slot = (*table)[decoded[0]];
        if (decoded[0] >= 0x80 && preferred(code, slot)) slot = code;
    };
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        const char single = static_cast<char>(b);
        consider(&single, 1, static_cast<uint16_t>(b));
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead <= 0xDF) continue;  // single-byte katakana
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            consider(pair, 2, static_cast<uint16_t>(lead << 8 | trail));
        }
    }
    for (const auto& [cp, code] : kCp932Overrides) (*table)[cp] = code;
    return table;
}

const Cp932Table& cp932_table() {
    static const std::unique_ptr<const Cp932Table> table = build_cp932_table();
    return *table;
}

std::string describe_failure(std::string_view encoding, std::string_view bytes, std::size_t position,
                             std::string_view reason) {
    std::string text;
    text.push_back('\'');
    text.append(encoding);
    text.append("' cannot encode the bytes ");
    text.append(describe_bytes(bytes));
    text.append(" at position ");
    text.append(std::to_string(position));
    text.append(": ");
    text.append(reason);
    return text;
}

}  // namespace

EncodingError::EncodingError(std::string_view encoding, std::string_view bytes,
                             std::size_t position, std::string_view reason)
    : std::runtime_error(describe_failure(encoding, bytes, position, reason)), position_(position) {}

TextEncoding encoding_from_name(std::string_view name) {
    const std::string lower = xlsx::ascii::lower(name);
    if (lower == "utf-8") return TextEncoding::Utf8;
    if (lower == "utf-8-sig") return TextEncoding::Utf8Sig;
    if (lower == "cp932") return TextEncoding::Cp932;
    throw std::invalid_argument("unknown encoding: " + std::string(name));
}

std::string_view byte_order_mark(TextEncoding encoding) {
    return encoding == TextEncoding::Utf8Sig ? std::string_view("\xEF\xBB\xBF", 3)
                                             : std::string_view();
}

void encode_append(TextEncoding encoding, std::string_view text, std::string& out) {
    if (encoding == TextEncoding::Cp932) append_cp932(text, out);
    else append_utf8_strict(text, out);
}

void append_utf8_strict(std::string_view text, std::string& out) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    // Validate first, so that nothing is appended when the text fails.
    for (const unsigned char* p = utf8::find_non_ascii(begin, end); p < end;
         p = utf8::find_non_ascii(p, end)) {
        const utf8::Step step = utf8::read(p, end);
        if (step.kind != utf8::StepKind::Character) {
            throw EncodingError("utf-8", text.substr(p - begin, step.length),
                                static_cast<std::size_t>(p - begin),
                                step.kind == utf8::StepKind::Surrogate ? "surrogates not allowed"
                                                                       : "invalid UTF-8 sequence");
        }
        p += step.length;
    }
    out.append(text);
}

void append_cp932(std::string_view text, std::string& out) {
    const Cp932Table& table = cp932_table();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char* run_end = utf8::find_non_ascii(p, end);
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run_end - p));
        if (run_end == end) break;
        p = run_end;
        const utf8::Step step = utf8::read(p, end);
        p += step.length;
        const uint16_t code = (step.kind == utf8::StepKind::Character && step.code_point < 0x10000)
                                  ? table[step.code_point]
                                  : kUnmapped;
        if (code == kUnmapped) {
            out += '?';
        } else if (code < 0x100) {
            out += static_cast<char>(code);
        } else {
            out += static_cast<char>(code >> 8);
            out += static_cast<char>(code & 0xFF);
        }
    }
}

}  // namespace tabulon::core
