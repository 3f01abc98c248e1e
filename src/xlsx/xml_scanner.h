#pragma once

// Our own XML parser for parts in UTF-8, used for the worksheet parts, where
// expat's cost per element made most of the reading time. It drives the same
// handlers as ExpatParser (see xml.h).
//
// It reads the part as a stream of chunks. Text is passed on piece by piece;
// a tag, comment, processing instruction or CDATA section must fit in the
// buffer, which grows for it up to 64 MiB. It checks what XML requires of a
// document without DTD:
//  - one root element, each start tag closed by a matching end tag, around
//    the root only white space, comments and processing instructions;
//  - attribute syntax, no attribute twice in one tag;
//  - the five predefined entities and character references to characters XML
//    allows; no other entity, no DOCTYPE;
//  - UTF-8 without overlong forms, surrogates or characters XML forbids;
//  - the XML declaration, at the start only.
// Line ends in text and attribute values become LF (CR LF and a lone CR);
// tabs and line ends in an attribute value become spaces. An error names the
// part, the line and the column (in characters) where the scanner stopped, and
// the reason in its own words.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xml.h"

namespace xlsx::detail {

class XmlScanner {
public:
    static constexpr size_t kDefaultBuffer = 256 * 1024;

    explicit XmlScanner(ByteSource& source, size_t buffer_size = kDefaultBuffer);
    XmlScanner(const XmlScanner&) = delete;
    XmlScanner& operator=(const XmlScanner&) = delete;

    // Reads the start of the part: false when it is not in UTF-8 (a UTF-16
    // byte-order mark, or an XML declaration naming another encoding), so that
    // expat reads it, beginning with the bytes of buffered(). Throws Error.
    bool begin();
    std::string_view buffered() const { return {buf_, end_}; }

    // Parses until a handler calls suspend() or the part ends. Throws Error,
    // and passes on what a handler throws. Only after begin() said true.
    template <class Handler>
    ParseStatus run(Handler& handler);
    void suspend() { suspended_ = true; }

private:
    // What a scan found: a token for the handlers (a start tag, an end tag, a
    // piece of text, the end of the part), markup that is skipped, or More:
    // the buffer ends inside a token.
    enum class Token : uint8_t { Start, End, Text, Finished, Skipped, More };
    enum class Place : uint8_t { Prolog, Content, Epilog };

    // Line and column (0-based, in characters) after some bytes of the part.
    struct Position {
        uint64_t line = 1;
        uint64_t column = 0;
        bool after_cr = false;
    };

    Token next();
    bool fill(bool keep_read_bytes = false);
    void grow();
    Token finish();

    Token scan_text();
    Token scan_markup();
    Token scan_outside();
    Token scan_start_tag(char* lt);
    Token scan_end_tag(char* lt);
    Token scan_comment(char* lt);
    Token scan_pi(char* lt);
    Token scan_cdata(char* lt);
    char* scan_declaration(char* lt);
    bool pseudo_attribute(char*& p, char* end, std::string_view& name, std::string_view& value) const;
    void check_attributes();
    void decode_attribute(std::string_view raw);
    void grow_names(size_t needed, const char* lt);

    char* scan_name(char* p) const;
    char* required_name(char* p) const;
    char* scan_reference(char* p) const;
    char* scan_chars(char* p, char stop) const;
    int utf8_char(const char* p, uint32_t& code) const;
    void append_reference(const char* amp, const char* after, std::string& out) const;
    Token more_or_fail(const char* p) const;
    bool opens_with(const char* lt, std::string_view open) const;
    static void advance(Position& at, const char* begin, const char* end);

    std::string where(const char* p) const;
    [[noreturn]] void fail(const char* p, std::string_view reason = "unexpected character") const;

    ByteSource& source_;
    std::unique_ptr<char[]> storage_;
    char* buf_;
    size_t capacity_;
    size_t pos_ = 0;  // the first byte not yet scanned
    size_t end_ = 0;  // the end of the bytes read; zero bytes follow as a sentinel
    bool eof_ = false;
    bool begun_ = false;
    bool utf8_ = true;
    Position base_;  // where buf_[0] stands in the part

    Place place_ = Place::Prolog;
    bool suspended_ = false;
    bool finished_ = false;
    std::unique_ptr<char[]> names_;  // the names of the open elements, each followed by room it leaves unused
    size_t names_size_ = 0;
    size_t names_capacity_ = 0;
    std::vector<size_t> name_ends_;
    NamespaceScope scope_;

    // The token that next() found.
    std::string_view local_;
    Ns ns_ = Ns::None;
    bool empty_ = false;
    std::string_view text_;
    std::vector<Attribute> attributes_;
    std::vector<uint32_t> to_decode_;  // attributes whose values need references or white space replaced
    std::vector<size_t> decoded_begins_;
    std::string scratch_;              // decoded text and attribute values
};

template <class Handler>
ParseStatus XmlScanner::run(Handler& handler) {
    if (finished_) return ParseStatus::Finished;
    suspended_ = false;
    while (!suspended_) {
        switch (next()) {
            case Token::Start:
                handler.on_start(local_, ns_, Attributes(attributes_, scope_));
                if (empty_) {
                    scope_.leave();
                    handler.on_end();
                }
                break;
            case Token::End:
                handler.on_end();
                break;
            case Token::Text:
                handler.on_text(text_);
                break;
            default:  // Finished
                finished_ = true;
                return ParseStatus::Finished;
        }
    }
    return ParseStatus::Suspended;
}

}  // namespace xlsx::detail
