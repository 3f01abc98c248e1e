#pragma once

// The text encodings of the CSV output. Text arrives as UTF-8 and is appended
// to a byte buffer in the chosen encoding:
//  - "utf-8": UTF-8 as it is, strict: an ill-formed sequence or a surrogate
//    raises EncodingError;
//  - "utf-8-sig": the same, with a byte-order mark at the start of the file;
//  - "cp932": Windows code page 932; each character it cannot represent and
//    each ill-formed sequence becomes one "?".

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabulon::core {

enum class TextEncoding { Utf8, Utf8Sig, Cp932 };

// A character that a strict encoding cannot write.
class EncodingError : public std::runtime_error {
public:
    EncodingError(std::string_view encoding, std::string_view bytes, std::size_t position,
                  std::string_view reason);
    // Byte offset of the offending sequence in the text given to the encoder.
    std::size_t position() const { return position_; }

private:
    std::size_t position_;
};

// The encoding of a name compared lower-cased: "utf-8", "utf-8-sig" or
// "cp932". Any other name raises std::invalid_argument.
TextEncoding encoding_from_name(std::string_view name);

// The bytes that begin a file in `encoding`: the byte-order mark EF BB BF for
// Utf8Sig, nothing otherwise.
std::string_view byte_order_mark(TextEncoding encoding);

// Appends `text` (UTF-8) to `out` in `encoding`. On EncodingError `out` is
// left as it was.
void encode_append(TextEncoding encoding, std::string_view text, std::string& out);

// The two encoders behind encode_append.
void append_utf8_strict(std::string_view text, std::string& out);
void append_cp932(std::string_view text, std::string& out);

}  // namespace tabulon::core
