/*
 * Tests for the encoding helpers. append_cp932 maps UTF-8 to code page 932 and writes "?" for each
 * character or ill-formed sequence it cannot map. append_utf8_strict copies valid UTF-8 and
 * otherwise throws EncodingError with a byte position, leaving the output as it was.
 * encoding_from_name, byte_order_mark and encode_append pick between the three accepted names.
 * Bytes are compared as hex strings, so a failure shows which byte differs. A parameterized suite
 * runs one case per vector, and an ICU test checks the windows-932 decodes listed in it.
 */
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <string>

#include "tabulon/core/encoding.h"
#include "xlsx/utf8.h"

using namespace tabulon::core;

namespace {

// Lets each vector be given as a code point rather than as UTF-8 bytes.
std::string utf8_of(char32_t cp) {
    std::string out;
    xlsx::utf8::append(out, cp);
    return out;
}

std::string cp932(std::string_view text) {
    std::string out;
    append_cp932(text, out);
    return out;
}

// Two uppercase digits per byte, high nibble first, with no separators: the bytes 0x81 0x5C give
// "815C".
std::string hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

struct Vector {
    char32_t code_point;
    // The whole cp932 output for the one code point, in the same form that hex() produces.
    const char* bytes;  // hex
};

// Microsoft's code page 932 as Windows encodes it.
const Vector kCp932Vectors[] = {
    // ASCII stays as it is, backslash and tilde included.
    {U'A', "41"}, {U'\\', "5C"}, {U'~', "7E"}, {0x7F, "7F"}, {0x00, "00"},
    // No nearest-match substitution.
    {0x00A5, "3F"}, {0x203E, "3F"}, {0x2014, "3F"},
    // The characters of Microsoft's table itself.
    {0x2015, "815C"}, {0xFF5E, "8160"}, {0x2225, "8161"}, {0xFF0D, "817C"},
    {0xFFE0, "8191"}, {0xFFE1, "8192"}, {0xFF3C, "815F"}, {0x3042, "82A0"},
    {0x6F22, "8ABF"}, {0xFF61, "A1"}, {0xFF9F, "DF"}, {0x00A7, "8198"}, {0x00D7, "817E"},
    // Characters with several codes: JIS rows, NEC row 13, IBM (FA-FC), NEC-selected IBM (ED-EE).
    {0x2252, "81E0"}, {0x2235, "81E6"}, {0xFFE2, "81CA"}, {0x2160, "8754"},
    {0x3231, "878A"}, {0x2170, "FA40"}, {0x7E8A, "FA5C"}, {0xFA11, "FAB1"},
    // JIS X 0208 characters as other systems carry them.
    {0x301C, "8160"}, {0x2016, "8161"}, {0x2212, "817C"}, {0x00A2, "8191"},
    {0x00A3, "8192"}, {0x00AC, "81CA"},
    // Windows' single bytes.
    {0x0080, "80"}, {0xF8F0, "A0"}, {0xF8F1, "FD"}, {0xF8F2, "FE"}, {0xF8F3, "FF"},
    // The user-defined area.
    {0xE000, "F040"}, {0xE0BB, "F0FC"}, {0xE757, "F9FC"}, {0xE758, "3F"},
    // Outside the table: one "?" each.
    {0x1F600, "3F"}, {0x20B9F, "3F"}, {0x00E9, "3F"}, {0xFEFF, "3F"}, {0xFE0F, "3F"},
    {0x200B, "3F"}, {0xF86F, "3F"},
};

class Cp932Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Cp932Vectors, EncodesAsWindows) {
    const Vector& v = GetParam();
    EXPECT_EQ(hex(cp932(utf8_of(v.code_point))), v.bytes) << std::hex << "U+" << uint32_t(v.code_point);
}

// The generated test names are "U" plus at least four hex digits, so U+1F600 is named "U1F600".
INSTANTIATE_TEST_SUITE_P(Table, Cp932Vectors, testing::ValuesIn(kCp932Vectors),
                         [](const testing::TestParamInfo<Vector>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "U%04X",
                                           static_cast<unsigned>(info.param.code_point));
                             return std::string(name);
                         });

// The table is built by decoding with ICU's windows-932 converter; these are
// the decodes it relies on.
TEST(Cp932, IcuDecodesAsMicrosoftsTable) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-932", &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    const std::pair<const char*, char16_t> decodes[] = {
        {"\x81\x5C", 0x2015}, {"\x81\x60", 0xFF5E}, {"\x81\x61", 0x2225},
        {"\x81\x7C", 0xFF0D}, {"\x87\x90", 0x2252}, {"\xED\x40", 0x7E8A},
        {"\x5C", 0x005C},     {"\x7E", 0x007E},     {"\xF0\x40", 0xE000},
    };
    for (const auto& [bytes, expected] : decodes) {
        UChar out[4];
        status = U_ZERO_ERROR;
        // A length of -1 reads up to the terminating NUL, and each byte string must decode to
        // exactly one UTF-16 unit.
        const int32_t n = ucnv_toUChars(conv, out, 4, bytes, -1, &status);
        ASSERT_TRUE(U_SUCCESS(status)) << hex(bytes);
        ASSERT_EQ(n, 1) << hex(bytes);
        EXPECT_EQ(out[0], expected) << hex(bytes);
    }
    ucnv_close(conv);
}

TEST(Cp932, MixedTextKeepsAsciiRunsAndReplacesEachUnmappableCharacter) {
    EXPECT_EQ(cp932("price: 100\xE5\x86\x86 \xF0\x9F\x98\x80\xF0\x9F\x98\x80!"),
              "price: 100\x89\x7E ?" "?!");
    const std::string long_ascii(1000, 'x');
    // A single mapped character between two 1000-byte ASCII runs must leave both runs unchanged.
    EXPECT_EQ(cp932(long_ascii + "\xE3\x81\x82" + long_ascii), long_ascii + "\x82\xA0" + long_ascii);
}

TEST(Cp932, EachIllFormedSequenceIsOneQuestionMark) {
    // Each ill-formed piece gives its own "?": C0 can never begin a sequence, so C0 AF gives two,
    // and F4 90 gives one for each of its four bytes. A truncated sequence does not swallow the
    // valid character after it.
    const std::pair<std::string, std::string> cases[] = {
        {"a\xFF" "b", "a?b"},                 // never a UTF-8 byte
        {"a\x80\x80" "b", "a??b"},            // stray continuation bytes
        {"a\xE3\x81" "b", "a?b"},             // truncated three-byte sequence
        {"a\xE3\x81", "a?"},                  // truncated at the end
        {"\xC0\xAF", "??"},                   // overlong
        {"\xED\xA0\x80", "?"},                // a surrogate
        {"\xF4\x90\x80\x80", "????"},         // beyond U+10FFFF
        {"\xE3\x81\xE3\x81\x82", "?\x82\xA0"},  // the next character survives
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(hex(cp932(in)), hex(expected)) << hex(in);
}

TEST(Utf8Strict, ValidTextIsCopiedUnchanged) {
    const std::string text = "a,\"b\"\r\n\xE3\x81\x82\xF0\x9F\x98\x80\xC2\x80\xEF\xBF\xBF";
    // The text is appended after what out already holds.
    std::string out = "keep";
    append_utf8_strict(text, out);
    EXPECT_EQ(out, "keep" + text);
}

TEST(Utf8Strict, IllFormedTextFailsAndAppendsNothing) {
    // Each pair gives the input and the byte offset of the first ill-formed byte. Valid bytes
    // before that point are still not appended.
    const std::pair<std::string, std::size_t> cases[] = {
        {"abc\xED\xA0\x80", 3}, {"\xFF", 0}, {"ab\xE3\x81", 2}, {"x\xC0\x80", 1},
        {"0123456789\x80", 10},
    };
    for (const auto& [in, position] : cases) {
        std::string out = "keep";
        try {
            append_utf8_strict(in, out);
            ADD_FAILURE() << "no error for " << hex(in);
        } catch (const EncodingError& e) {
            EXPECT_EQ(e.position(), position) << hex(in);
        }
        EXPECT_EQ(out, "keep");
    }
    try {
        std::string out;
        append_utf8_strict("\xED\xB0\x80", out);
        ADD_FAILURE() << "no error for a surrogate";
    } catch (const EncodingError& e) {
        // The message names the encoding, the offending bytes in hex and their position.
        EXPECT_STREQ(e.what(), "'utf-8' cannot encode the bytes ED B0 80 at position 0: surrogates not allowed");
    }
}

TEST(EncodingName, ComparedLowerCasedAndOnlyTheThreeNames) {
    EXPECT_EQ(encoding_from_name("cp932"), TextEncoding::Cp932);
    EXPECT_EQ(encoding_from_name("CP932"), TextEncoding::Cp932);
    EXPECT_EQ(encoding_from_name("UTF-8"), TextEncoding::Utf8);
    EXPECT_EQ(encoding_from_name("Utf-8-Sig"), TextEncoding::Utf8Sig);
    // Names that are close to an accepted one, such as "utf8" or "cp 932", are still rejected.
    for (const char* name : {"", "utf8", "shift_jis", "latin-1", "cp 932"})
        EXPECT_THROW(encoding_from_name(name), std::invalid_argument) << name;
    EXPECT_EQ(byte_order_mark(TextEncoding::Utf8Sig), "\xEF\xBB\xBF");
    EXPECT_EQ(byte_order_mark(TextEncoding::Utf8), "");
    EXPECT_EQ(byte_order_mark(TextEncoding::Cp932), "");
}

TEST(EncodingName, StrictPolicyForUtf8AndReplacementForCp932) {
    std::string out;
    // A truncated four-byte sequence makes both UTF-8 variants throw, while cp932 appends one "?"
    // in its place.
    EXPECT_THROW(encode_append(TextEncoding::Utf8, "\xF0\x9F", out), EncodingError);
    EXPECT_THROW(encode_append(TextEncoding::Utf8Sig, "\xF0\x9F", out), EncodingError);
    encode_append(TextEncoding::Cp932, "\xF0\x9F", out);
    EXPECT_EQ(out, "?");
}

}  // namespace
