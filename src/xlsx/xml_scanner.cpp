#include "xlsx/xml_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xlsx/ascii.h"
#include "xlsx/utf8.h"
#include "xlsx/workbook.h"

namespace xlsx::detail {

namespace {

constexpr size_t kPad = 8;  // zero bytes after the data: scans stop there without bounds checks

// The reasons of errors that more than one place gives.
constexpr std::string_view kInvalidCharacter = "invalid character";  // not UTF-8, or a character XML forbids
constexpr std::string_view kEndInsideMarkup = "the part ends inside markup";

enum : uint8_t {
    kNameStart = 1,
    kNameChar = 2,
    kSpace = 4,
    kTextSpecial = 8,   // ends a run of plain text
    kValueSpecial = 16,  // ends a run of plain attribute value
    kCharSpecial = 32,   // not a character that stands for itself everywhere: control, NUL, non-ASCII
};

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        uint8_t k = 0;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter || c == '_' || c == ':') k |= kNameStart | kNameChar;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') k |= kNameChar;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= kSpace;
        const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
        if (control || c >= 0x80) k |= kTextSpecial | kValueSpecial | kCharSpecial;
        if (c == '<' || c == '&' || c == '\r' || c == ']') k |= kTextSpecial;
        if (c == '<' || c == '&' || c == '"' || c == '\'' || c == '\t' || c == '\n' || c == '\r') k |= kValueSpecial;
        table[static_cast<size_t>(c)] = k;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kClass = make_classes();

inline uint8_t kind(char c) { return kClass[static_cast<unsigned char>(c)]; }
inline bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Name characters beyond ASCII, as XML 1.0 (fifth edition) has them.
bool is_name_start(uint32_t c) {
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(uint32_t c) {
    return is_name_start(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool is_xml_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint32_t hex_value(char c) {
    return static_cast<uint32_t>(is_decimal(c) ? c - '0' : (c | 0x20) - 'a' + 10);
}

// Line feeds, carriage returns and bytes that begin a character (all but
// UTF-8 continuation bytes) in [p, end).
struct ByteCounts {
    size_t lf = 0, cr = 0, starts = 0;
};

ByteCounts count_bytes(const char* p, const char* end) {
    ByteCounts counts;
    size_t continuations = 0;
    const size_t total = static_cast<size_t>(end - p);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const auto sum = [&](__m128i bytes) {
        const __m128i sums = _mm_sad_epu8(bytes, zero);
        return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    };
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const __m128i continuation_below = _mm_set1_epi8(-64);  // 0x80..0xBF, read as signed
    while (end - p >= 16) {
        // Byte-wide counters, summed before they can overflow.
        __m128i lfs = zero, crs = zero, continues = zero;
        const ptrdiff_t blocks = std::min<ptrdiff_t>((end - p) / 16, 255);
        for (ptrdiff_t i = 0; i < blocks; ++i, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            lfs = _mm_sub_epi8(lfs, _mm_cmpeq_epi8(v, lf));
            crs = _mm_sub_epi8(crs, _mm_cmpeq_epi8(v, cr));
            continues = _mm_sub_epi8(continues, _mm_cmplt_epi8(v, continuation_below));
        }
        counts.lf += sum(lfs);
        counts.cr += sum(crs);
        continuations += sum(continues);
    }
#endif
    for (; p != end; ++p) {
        counts.lf += *p == '\n';
        counts.cr += *p == '\r';
        continuations += (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
    }
    counts.starts = total - continuations;
    return counts;
}

}  // namespace

XmlScanner::XmlScanner(ByteSource& source, size_t buffer_size)
    : source_(source), capacity_(std::max<size_t>(buffer_size, 16)) {
    storage_.reset(new char[capacity_ + kPad]);
    buf_ = storage_.get();
    std::memset(buf_, 0, kPad);
}

// ---- Reading -------------------------------------------------------------------

// Keeps the bytes not yet scanned (or, before the first token, all bytes read)
// and reads more after them; false when the part has ended.
bool XmlScanner::fill(bool keep_read_bytes) {
    if (eof_) return false;
    if (pos_ > 0 && !keep_read_bytes) {
        advance(base_, buf_, buf_ + pos_);
        std::memmove(buf_, buf_ + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    // When one token fills the buffer, the buffer doubles and is filled whole,
    // so that a long token is rescanned only a few times.
    const bool whole = end_ == capacity_;
    if (whole) grow();
    size_t added = 0;
    do {
        const size_t n = source_.read(buf_ + end_, capacity_ - end_);
        if (n == 0) {
            eof_ = true;
            break;
        }
        end_ += n;
        added += n;
    } while (whole && end_ < capacity_);
    std::memset(buf_ + end_, 0, kPad);
    return added > 0;
}

void XmlScanner::grow() {
    if (capacity_ >= kMaxMarkupBytes) throw_markup_too_long(source_.part_name(), where(buf_ + pos_));
    const size_t capacity = std::min(capacity_ * 2, kMaxMarkupBytes);
    std::unique_ptr<char[]> storage(new char[capacity + kPad]);
    std::memcpy(storage.get(), buf_, end_);
    storage_ = std::move(storage);
    buf_ = storage_.get();
    capacity_ = capacity;
}

void XmlScanner::advance(Position& at, const char* begin, const char* end) {
    if (begin == end) return;
    const ByteCounts counts = count_bytes(begin, end);
    if (counts.lf + counts.cr == 0) {
        at.column += counts.starts;
        at.after_cr = false;
        return;
    }
    // CR LF ends one line, also when its LF begins this range.
    size_t breaks = counts.lf + counts.cr;
    if (at.after_cr && *begin == '\n') --breaks;
    if (counts.cr > 0)
        for (const char* p = begin; p + 1 < end; ++p) breaks -= p[0] == '\r' && p[1] == '\n';
    at.line += breaks;
    const char* line = end;
    while (line[-1] != '\n' && line[-1] != '\r') --line;
    at.column = count_bytes(line, end).starts;
    at.after_cr = end[-1] == '\r';
}

std::string XmlScanner::where(const char* p) const {
    Position at = base_;
    advance(at, buf_, p);
    return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column + 1);
}

void XmlScanner::fail(const char* p, std::string_view reason) const {
    throw Error("malformed XML in " + source_.part_name() + " at " + where(p) + ": " + std::string(reason));
}

// For a byte that the syntax does not allow at `p`: More when `p` is the end
// of the bytes read (the token goes on in the next ones), else the error.
XmlScanner::Token XmlScanner::more_or_fail(const char* p) const {
    if (p != buf_ + end_) fail(p);
    return Token::More;
}

// Whether the buffer at `lt` begins with `open`: false when it ends first; fails
// where it differs.
bool XmlScanner::opens_with(const char* lt, std::string_view open) const {
    for (size_t i = 0; i < open.size(); ++i) {
        if (lt + i == buf_ + end_) return false;
        if (lt[i] != open[i]) fail(lt + i);
    }
    return true;
}

// scan_name, with the usual case of an ASCII name in line, failing where no
// name starts.
inline char* XmlScanner::required_name(char* p) const {
    if (kind(*p) & kNameStart) {
        char* q = p + 1;
        while (kind(*q) & kNameChar) ++q;
        if (is_ascii(*q) && q != buf_ + end_) return q;
    }
    char* const end = scan_name(p);
    if (end == p) fail(p);
    return end;
}

// ---- The start of the part ---------------------------------------------------------

bool XmlScanner::begin() {
    if (begun_) return utf8_;
    begun_ = true;
    while (end_ < 4 && fill(true)) {
    }
    const auto* b = reinterpret_cast<const unsigned char*>(buf_);
    const bool utf16_mark = end_ >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE));
    // A zero byte among the first two is UTF-16 (or UTF-32) without a mark.
    if (utf16_mark || (end_ >= 1 && b[0] == 0) || (end_ >= 2 && b[1] == 0)) {
        utf8_ = false;
        return false;
    }
    if (end_ >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) pos_ = 3;
    static constexpr std::string_view kOpen = "<?xml";
    for (;;) {
        const size_t have = end_ - pos_;
        const std::string_view head(buf_ + pos_, std::min(have, kOpen.size()));
        if (head != kOpen.substr(0, head.size())) break;
        if (have >= kOpen.size()) {
            char* const lt = buf_ + pos_;
            char* const target_end = scan_name(lt + 2);
            if (target_end && target_end != lt + 5) break;  // a processing instruction named xml...
            if (target_end) {
                if (char* const end = scan_declaration(lt)) {
                    pos_ = static_cast<size_t>(end - buf_);
                    break;
                }
            }
        }
        if (!fill(true)) break;
    }
    return utf8_;
}

// The XML declaration at `lt`: its end, or nullptr when more bytes are needed.
// Notes in utf8_ whether the encoding it names is UTF-8.
char* XmlScanner::scan_declaration(char* lt) {
    char* const limit = buf_ + end_;
    if (lt[5] != '?' && !(kind(lt[5]) & kSpace)) fail(lt + 5);
    char* question = lt + 5;
    for (;;) {
        question = scan_chars(question, '?');
        if (!question || (question[1] != '>' && question + 1 == limit)) return nullptr;
        if (question[1] == '>') break;
        ++question;
    }
    // The version, then the encoding and the standalone status, each optional, in this order.
    static constexpr std::string_view kBad = "bad XML declaration";
    char* p = lt + 5;
    std::string_view name, value;
    if (!pseudo_attribute(p, question, name, value) || name.empty()) fail(p, kBad);
    if (name != "version") fail(name.data(), kBad);
    if (!pseudo_attribute(p, question, name, value)) fail(p, kBad);
    if (name.empty()) return question + 2;
    if (name == "encoding") {
        if (value.empty() || !is_letter(value[0])) fail(value.data(), kBad);
        utf8_ = ascii::equals_ignoring_case(value, "UTF-8");
        if (!pseudo_attribute(p, question, name, value)) fail(p, kBad);
        if (name.empty()) return question + 2;
    }
    if (name != "standalone") fail(name.data(), kBad);
    if (value != "yes" && value != "no") fail(value.data(), kBad);
    while (kind(*p) & kSpace) ++p;
    if (p != question) fail(p, kBad);
    return question + 2;
}

// One pseudo-attribute (white space, name, "=", quoted value) of the XML
// declaration ending at `end`, from `p` on: false with `p` where it breaks off;
// true with an empty name when only white space is left.
bool XmlScanner::pseudo_attribute(char*& p, char* end, std::string_view& name, std::string_view& value) const {
    name = {};
    if (p == end) return true;
    if (!(kind(*p) & kSpace)) return false;
    do ++p;
    while (kind(*p) & kSpace);
    if (p == end) return true;
    char* const name_begin = p;
    char* name_end;
    for (;;) {
        if (p == end || !is_ascii(*p)) return false;
        if (*p == '=') {
            name_end = p;
            break;
        }
        if (kind(*p) & kSpace) {
            name_end = p;
            do ++p;
            while (kind(*p) & kSpace);
            if (*p != '=') return false;
            break;
        }
        ++p;
    }
    if (p == name_begin) return false;
    ++p;
    while (kind(*p) & kSpace) ++p;
    const char quote = *p;
    if (quote != '"' && quote != '\'') return false;
    char* const value_begin = ++p;
    for (; *p != quote; ++p)
        if (!is_letter(*p) && !is_decimal(*p) && *p != '.' && *p != '_' && *p != '-') return false;
    name = std::string_view(name_begin, static_cast<size_t>(name_end - name_begin));
    value = std::string_view(value_begin, static_cast<size_t>(p - value_begin));
    ++p;
    return true;
}

// ---- Tokens ---------------------------------------------------------------------

XmlScanner::Token XmlScanner::next() {
    for (;;) {
        Token token = Token::More;
        if (pos_ < end_) {
            if (place_ == Place::Content) {
                char* const p = buf_ + pos_;
                if (*p != '<') token = scan_text();
                else if (p[1] == '/') token = scan_end_tag(p);
                else if (kind(p[1]) & kNameStart) token = scan_start_tag(p);
                else token = scan_markup();
            } else {
                token = scan_outside();
            }
        }
        if (token == Token::Skipped) continue;
        if (token != Token::More) return token;
        if (eof_ && pos_ < end_) fail(buf_ + pos_, kEndInsideMarkup);  // the scan wants bytes after the last
        if (!fill() && pos_ == end_) return finish();
    }
}

XmlScanner::Token XmlScanner::finish() {
    if (place_ == Place::Prolog) fail(buf_ + end_, "no root element");
    if (place_ == Place::Content) fail(buf_ + end_, "the part ends inside the root element");
    return Token::Finished;
}

XmlScanner::Token XmlScanner::scan_text() {
    char* const limit = buf_ + end_;
    char* const start = buf_ + pos_;
    char* p = start;
    const char* copied = start;  // with `copying`, the text up to here is in scratch_
    bool copying = false;
    const auto copy_to_here = [&] {
        if (!copying) {
            scratch_.clear();
            copying = true;
        }
        scratch_.append(copied, static_cast<size_t>(p - copied));
    };
    for (;;) {
        while (!(kind(*p) & kTextSpecial)) ++p;
        const char c = *p;
        if (c == '<') break;
        if (c == '&') {
            char* const after = scan_reference(p);
            if (!after) break;  // the reference goes on in the next bytes
            copy_to_here();
            append_reference(p, after, scratch_);
            copied = p = after;
            continue;
        }
        if (c == '\r') {
            if (p + 1 == limit && !eof_) break;  // an LF may follow
            copy_to_here();
            scratch_ += '\n';
            p += p[1] == '\n' ? 2 : 1;
            copied = p;
            continue;
        }
        if (c == ']') {
            if (p[1] == ']') {
                if (p + 2 == limit && !eof_) break;
                if (p[2] == '>') fail(p, "\"]]>\" in text");
            } else if (p + 1 == limit && !eof_) {
                break;
            }
            ++p;
            continue;
        }
        if (!is_ascii(c)) {
            uint32_t code;
            const int n = utf8_char(p, code);
            if (n > 0) {
                p += n;
                continue;
            }
            if (n < 0 && !eof_) break;
            fail(p, kInvalidCharacter);
        }
        if (p == limit) break;
        fail(p, kInvalidCharacter);  // a control character
    }
    pos_ = static_cast<size_t>(p - buf_);
    if (copying) {
        scratch_.append(copied, static_cast<size_t>(p - copied));
        text_ = scratch_;
    } else {
        text_ = std::string_view(start, static_cast<size_t>(p - start));
    }
    return text_.empty() ? Token::More : Token::Text;
}

// Markup in the root element other than tags: a comment, a processing
// instruction or a CDATA section; or a start tag whose name begins beyond ASCII.
XmlScanner::Token XmlScanner::scan_markup() {
    char* const lt = buf_ + pos_;
    switch (lt[1]) {
        case '?':
            return scan_pi(lt);
        case '!':
            if (lt[2] == '-') return scan_comment(lt);
            if (lt[2] == '[') return scan_cdata(lt);
            return more_or_fail(lt + 2);
        default:
            return scan_start_tag(lt);
    }
}

// White space, comments and processing instructions around the root element,
// and the root's start tag. A document type declaration is refused: its
// entities could make a small part expand without bound.
XmlScanner::Token XmlScanner::scan_outside() {
    char* p = buf_ + pos_;
    while (kind(*p) & kSpace) ++p;
    if (p != buf_ + pos_) {
        pos_ = static_cast<size_t>(p - buf_);
        return Token::Skipped;
    }
    const bool prolog = place_ == Place::Prolog;
    if (*p == '<') {
        if (p[1] == '?') return scan_pi(p);
        if (p[1] == '!' && p[2] == '-') return scan_comment(p);
        if (prolog && p[1] == '!') {
            if (!opens_with(p, "<!DOCTYPE")) return Token::More;
            throw Error("DOCTYPE not allowed in " + source_.part_name() + " at " + where(p));
        }
        if (prolog) return scan_start_tag(p);
        // After the root, a comment or a processing instruction may begin here.
        if (p + 1 == buf_ + end_ || (p[1] == '!' && p + 2 == buf_ + end_)) return Token::More;
    }
    fail(p, prolog ? "content before the root element" : "content after the root element");
}

XmlScanner::Token XmlScanner::scan_start_tag(char* lt) {
    char* const name = lt + 1;
    char* p = required_name(name);
    if (!p) return Token::More;
    const std::string_view qname(name, static_cast<size_t>(p - name));
    attributes_.clear();
    to_decode_.clear();
    bool empty = false;
    for (;;) {
        char c = *p;
        if (c == '>') {
            ++p;
            break;
        }
        if (c == '/') {
            if (p[1] != '>') return more_or_fail(p + 1);
            p += 2;
            empty = true;
            break;
        }
        if (!(kind(c) & kSpace)) return more_or_fail(p);
        do ++p;
        while (kind(*p) & kSpace);
        if (*p == '>' || *p == '/') continue;
        char* const attribute = p;
        p = required_name(attribute);
        if (!p) return Token::More;
        const std::string_view attribute_name(attribute, static_cast<size_t>(p - attribute));
        while (kind(*p) & kSpace) ++p;
        if (*p != '=') return more_or_fail(p);
        ++p;
        while (kind(*p) & kSpace) ++p;
        const char quote = *p;
        if (quote != '"' && quote != '\'') return more_or_fail(p);
        char* const value = ++p;
        bool decode = false;
        for (;;) {
            while (!(kind(*p) & kValueSpecial)) ++p;
            c = *p;
            if (c == quote) break;
            if (c == '"' || c == '\'' || c == '\t' || c == '\n' || c == '\r') {
                decode |= c != '"' && c != '\'';
                ++p;
                continue;
            }
            if (c == '&') {
                char* const after = scan_reference(p);
                if (!after) return Token::More;
                decode = true;
                p = after;
                continue;
            }
            if (!is_ascii(c)) {
                uint32_t code;
                const int n = utf8_char(p, code);
                if (n < 0) return Token::More;
                if (n == 0) fail(p, kInvalidCharacter);
                p += n;
                continue;
            }
            if (p == buf_ + end_) return Token::More;
            if (c == '<') fail(p);
            fail(p, kInvalidCharacter);  // a control character
        }
        if (decode) to_decode_.push_back(static_cast<uint32_t>(attributes_.size()));
        attributes_.push_back({attribute_name, std::string_view(value, static_cast<size_t>(p - value))});
        ++p;
    }
    // The tag is whole.
    const size_t count = attributes_.size();
    bool plain = to_decode_.empty() && count <= 8;
    for (size_t i = 1; plain && i < count; ++i)
        for (size_t j = 0; j < i; ++j)
            if (attributes_[i].name.size() == attributes_[j].name.size() &&
                attributes_[i].name[0] == attributes_[j].name[0]) {
                plain = false;
                break;
            }
    if (!plain) check_attributes();
    // An open element takes its name and kScopeEntryOverhead bytes of unused
    // room in names_, whose capacity never passes the bound on them: the check
    // for room checks the bound. An empty element counts as open too, as for expat.
    const size_t names_end = names_size_ + qname.size() + kScopeEntryOverhead;
    if (names_end > names_capacity_) grow_names(names_end, lt);
    if (!empty) {
        char* out = names_.get() + names_size_;
        for (const char c : qname) *out++ = c;
        names_size_ = names_end;
        name_ends_.push_back(names_size_);
    }
    try {
        scope_.enter(qname, attributes_, local_, ns_);
    } catch (const NamespaceScope::Full&) {
        throw_too_many_declarations(source_.part_name(), where(lt));
    }
    empty_ = empty;
    if (place_ == Place::Prolog) place_ = empty ? Place::Epilog : Place::Content;
    pos_ = static_cast<size_t>(p - buf_);
    return Token::Start;
}

// Fails on a name that stands twice among the attributes of a whole start
// tag; decodes the values that need it.
void XmlScanner::check_attributes() {
    static constexpr std::string_view kDuplicate = "duplicate attribute";
    const size_t count = attributes_.size();
    if (count <= 16) {
        for (size_t i = 1; i < count; ++i)
            for (size_t j = 0; j < i; ++j)
                if (attributes_[i].name == attributes_[j].name) fail(attributes_[i].name.data(), kDuplicate);
    } else {
        std::vector<uint32_t> order(count);
        for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return attributes_[a].name < attributes_[b].name; });
        for (size_t k = 0; k + 1 < count; ++k)
            if (attributes_[order[k]].name == attributes_[order[k + 1]].name)
                fail(attributes_[std::max(order[k], order[k + 1])].name.data(), kDuplicate);
    }
    if (to_decode_.empty()) return;
    // The values go into scratch_ one after the other; their views are taken once it no longer moves.
    scratch_.clear();
    decoded_begins_.clear();
    for (const uint32_t index : to_decode_) {
        decoded_begins_.push_back(scratch_.size());
        decode_attribute(attributes_[index].value);
    }
    decoded_begins_.push_back(scratch_.size());
    for (size_t k = 0; k < to_decode_.size(); ++k)
        attributes_[to_decode_[k]].value =
            std::string_view(scratch_).substr(decoded_begins_[k], decoded_begins_[k + 1] - decoded_begins_[k]);
}

// Makes room in names_ for `needed` bytes, failing at the start tag `lt` past the bound.
void XmlScanner::grow_names(size_t needed, const char* lt) {
    if (needed > kMaxOpenElementBytes) throw_nested_too_deeply(source_.part_name(), where(lt));
    const size_t capacity = std::min(std::max({needed, 2 * names_capacity_, size_t{256}}), kMaxOpenElementBytes);
    std::unique_ptr<char[]> names(new char[capacity]);
    if (names_size_ > 0) std::memcpy(names.get(), names_.get(), names_size_);
    names_ = std::move(names);
    names_capacity_ = capacity;
}

void XmlScanner::decode_attribute(std::string_view raw) {
    const char* p = raw.data();
    const char* const end = p + raw.size();
    const char* copied = p;
    while (p < end) {
        const char c = *p;
        if (c == '&') {
            const char* const after = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p))) + 1;
            scratch_.append(copied, static_cast<size_t>(p - copied));
            append_reference(p, after, scratch_);
            copied = p = after;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            scratch_.append(copied, static_cast<size_t>(p - copied));
            scratch_ += ' ';
            p += c == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
            copied = p;
        } else {
            ++p;
        }
    }
    scratch_.append(copied, end);
}

XmlScanner::Token XmlScanner::scan_end_tag(char* lt) {
    char* const name = lt + 2;
    char* const name_end = required_name(name);
    if (!name_end) return Token::More;
    char* p = name_end;
    while (kind(*p) & kSpace) ++p;
    if (*p != '>') return more_or_fail(p);
    const size_t open_begin = name_ends_.size() > 1 ? name_ends_[name_ends_.size() - 2] : 0;
    const size_t length = static_cast<size_t>(name_end - name);
    bool same = names_size_ - open_begin == length + kScopeEntryOverhead;
    for (size_t i = 0; same && i < length; ++i) same = names_[open_begin + i] == name[i];
    if (!same) fail(name, "end tag does not match the start tag");
    names_size_ = open_begin;
    name_ends_.pop_back();
    scope_.leave();
    if (name_ends_.empty()) place_ = Place::Epilog;
    pos_ = static_cast<size_t>(p + 1 - buf_);
    return Token::End;
}

XmlScanner::Token XmlScanner::scan_comment(char* lt) {
    if (!opens_with(lt, "<!--")) return Token::More;
    char* p = lt + 4;
    for (;;) {
        p = scan_chars(p, '-');
        if (!p || p + 1 == buf_ + end_) return Token::More;
        if (p[1] == '-') {
            if (p[2] != '>') return more_or_fail(p + 2);  // "--" only ends a comment
            pos_ = static_cast<size_t>(p + 3 - buf_);
            return Token::Skipped;
        }
        ++p;
    }
}

XmlScanner::Token XmlScanner::scan_pi(char* lt) {
    char* const limit = buf_ + end_;
    char* const target = lt + 2;
    char* const target_end = required_name(target);
    if (!target_end) return Token::More;
    char* p = target_end;
    if (*p == '?') {
        if (p[1] != '>') return more_or_fail(p + 1);
        p += 2;
    } else if (kind(*p) & kSpace) {
        for (;;) {
            p = scan_chars(p, '?');
            if (!p || p + 1 == limit) return Token::More;
            if (p[1] == '>') {
                p += 2;
                break;
            }
            ++p;
        }
    } else {
        return more_or_fail(p);
    }
    // The name xml, in any case, is the XML declaration's, which begin() read at the start.
    if (ascii::equals_ignoring_case(std::string_view(target, static_cast<size_t>(target_end - target)), "xml"))
        fail(lt, "XML declaration not at the start of the part");
    pos_ = static_cast<size_t>(p - buf_);
    return Token::Skipped;
}

XmlScanner::Token XmlScanner::scan_cdata(char* lt) {
    char* const limit = buf_ + end_;
    static constexpr std::string_view kOpen = "<![CDATA[";
    if (!opens_with(lt, kOpen)) return Token::More;
    char* const start = lt + kOpen.size();
    char* p = start;
    for (;;) {
        p = scan_chars(p, ']');
        if (!p || (p[1] == ']' ? p + 2 == limit : p + 1 == limit)) return Token::More;  // maybe a cut "]]>"
        if (p[1] == ']' && p[2] == '>') break;
        ++p;
    }
    const std::string_view content(start, static_cast<size_t>(p - start));
    pos_ = static_cast<size_t>(p + 3 - buf_);
    if (content.find('\r') == std::string_view::npos) {
        text_ = content;
    } else {
        scratch_.clear();
        for (size_t i = 0; i < content.size(); ++i) {
            if (content[i] != '\r') {
                scratch_ += content[i];
                continue;
            }
            scratch_ += '\n';
            if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
        }
        text_ = scratch_;
    }
    return text_.empty() ? Token::Skipped : Token::Text;
}

// ---- Pieces of tokens ------------------------------------------------------------

// The end of the name at `p`; `p` itself when no name starts there; nullptr
// when the buffer ends inside it.
char* XmlScanner::scan_name(char* p) const {
    char* const limit = buf_ + end_;
    char* q = p;
    uint32_t code;
    if (kind(*q) & kNameStart) {
        ++q;
    } else if (is_ascii(*q)) {
        return q == limit ? nullptr : p;
    } else {
        const int n = utf8_char(q, code);
        if (n < 0) return nullptr;
        if (n == 0 || !is_name_start(code)) return p;
        q += n;
    }
    for (;;) {
        while (kind(*q) & kNameChar) ++q;
        if (is_ascii(*q)) return q == limit ? nullptr : q;
        const int n = utf8_char(q, code);
        if (n < 0) return nullptr;
        if (n == 0 || !is_name_char(code)) return q;
        q += n;
    }
}

// The end of the reference at `p` (after its ";"); nullptr when the buffer
// ends inside it. Checks its form only.
char* XmlScanner::scan_reference(char* p) const {
    char* const limit = buf_ + end_;
    char* q = p + 1;
    if (*q == '#') {
        ++q;
        const bool hex = *q == 'x';
        if (hex) ++q;
        const auto digit = [hex](char c) { return hex ? is_hex(c) : is_decimal(c); };
        if (!digit(*q)) {
            if (q == limit) return nullptr;
            fail(q);
        }
        while (digit(*q)) ++q;
    } else {
        q = required_name(q);
        if (!q) return nullptr;
    }
    if (*q != ';') {
        if (q == limit) return nullptr;
        fail(q);
    }
    return q + 1;
}

// Appends the character that the whole reference [amp, after) stands for.
void XmlScanner::append_reference(const char* amp, const char* after, std::string& out) const {
    const char* const body = amp + 1;
    const char* const semicolon = after - 1;
    if (*body == '#') {
        const bool hex = body[1] == 'x';
        uint32_t code = 0;
        for (const char* d = body + (hex ? 2 : 1); d < semicolon; ++d) {
            code = hex ? code * 16 + hex_value(*d) : code * 10 + static_cast<uint32_t>(*d - '0');
            if (code > 0x10FFFF) break;
        }
        if (!is_xml_char(code)) fail(amp, "reference to an invalid character");
        utf8::append(out, static_cast<char32_t>(code));
        return;
    }
    const std::string_view name(body, static_cast<size_t>(semicolon - body));
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "apos") out += '\'';
    else if (name == "quot") out += '"';
    else fail(amp, "undefined entity");
}

// Skips characters up to the next `stop`: a pointer to it, or nullptr when the
// buffer ends first. Fails on a byte that is no XML character.
char* XmlScanner::scan_chars(char* p, char stop) const {
    for (;;) {
        while (*p != stop && !(kind(*p) & kCharSpecial)) ++p;
        if (*p == stop) return p;
        if (!is_ascii(*p)) {
            uint32_t code;
            const int n = utf8_char(p, code);
            if (n < 0) return nullptr;
            if (n == 0) fail(p, kInvalidCharacter);
            p += n;
            continue;
        }
        if (p == buf_ + end_) return nullptr;
        fail(p, kInvalidCharacter);  // a control character
    }
}

// The length of the UTF-8 sequence at `p` (a byte from 0x80 on) when it
// encodes a character XML allows; 0 when it does not; -1 when the buffer ends
// inside it.
int XmlScanner::utf8_char(const char* p, uint32_t& code) const {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const size_t length = s[0] < 0xC2 ? 0 : s[0] < 0xE0 ? 2 : s[0] < 0xF0 ? 3 : s[0] < 0xF5 ? 4 : 0;
    if (length == 0) return 0;
    if (static_cast<size_t>(buf_ + end_ - p) < length) return -1;
    const utf8::Step step = utf8::read(s, s + length);
    if (step.kind != utf8::StepKind::Character || step.code_point == 0xFFFE || step.code_point == 0xFFFF) return 0;
    code = step.code_point;
    return static_cast<int>(length);
}

}  // namespace xlsx::detail
