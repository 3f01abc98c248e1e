#pragma once

// Reading and writing UTF-8 one character at a time, and the ASCII scan that lets
// encoders copy plain runs in bulk.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xlsx::utf8 {

enum class StepKind : uint8_t {
    Character,  // a well-formed sequence
    Surrogate,  // the three-byte form of U+D800..U+DFFF, read whole
    Invalid,    // an ill-formed sequence: its maximal subpart, at least one byte
};

struct Step {
    StepKind kind;
    uint8_t length;  // bytes consumed
    char32_t code_point;  // Character and Surrogate only
};

// Reads the sequence that starts at p (p < end). An ill-formed sequence is
// consumed as its maximal subpart (the longest start of a well-formed one), so
// that each ill-formed piece is reported once and the next character after it
// is read normally.
inline Step read(const unsigned char* p, const unsigned char* end) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return {StepKind::Character, 1, b0};
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        // ED A0..BF is a surrogate; it is read whole so that it counts as one character.
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {StepKind::Invalid, 1, 0};
    }
    uint8_t length = 1;
    for (int i = 0; i < need; ++i) {
        if (p + length >= end) return {StepKind::Invalid, length, 0};
        const unsigned char b = p[length];
        const bool in_range = (i == 0) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!in_range) return {StepKind::Invalid, length, 0};
        cp = (cp << 6) | (b & 0x3F);
        ++length;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return {StepKind::Surrogate, length, cp};
    return {StepKind::Character, length, cp};
}

// The first byte at or after p that is not ASCII, or end. Eight bytes at a time.
inline const unsigned char* find_non_ascii(const unsigned char* p, const unsigned char* end) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & kHighBits) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

// True when `text` is well-formed UTF-8 without surrogates.
inline bool is_valid(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    for (p = find_non_ascii(p, end); p < end; p = find_non_ascii(p, end)) {
        const Step step = read(p, end);
        if (step.kind != StepKind::Character) return false;
        p += step.length;
    }
    return true;
}

// Appends the UTF-8 form of a code point below 0x110000 (surrogates included).
template <typename String>
void append(String& out, char32_t cp) {
    using Char = typename String::value_type;
    if (cp < 0x80) {
        out += static_cast<Char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<Char>(0xC0 | (cp >> 6));
        out += static_cast<Char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<Char>(0xE0 | (cp >> 12));
        out += static_cast<Char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<Char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<Char>(0xF0 | (cp >> 18));
        out += static_cast<Char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<Char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<Char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace xlsx::utf8
