#pragma once

// The XML layer: a part's bytes come from a ByteSource; element names are
// reduced to their local name plus the class of their namespace.
//
// Two parsers drive the same handlers: XmlScanner (xml_scanner.h), our own,
// for worksheet parts in UTF-8, and ExpatParser below, on expat, for every
// other part. A handler is any class with
//     void on_start(std::string_view local, Ns ns, const Attributes& attributes);
//     void on_end();
//     void on_text(std::string_view text);
// The views passed to a handler stay valid only during the call.
//
// Namespace processing is done here rather than by the parser: the prefix is
// cut off and looked up among the declarations in scope, so that a handler
// compares short local names only. Parsing can be suspended from inside a
// handler and resumed, which turns a push parser into a pull parser for the
// row cursor.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace xlsx::detail {

// The bytes of one part, read front to back.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to `capacity` bytes; 0 at the end of the part. Throws Error.
    virtual size_t read(char* buffer, size_t capacity) = 0;
    virtual const std::string& part_name() const = 0;
};

// Reads until `capacity` bytes are in `buffer` or the part ends; the bytes read.
size_t read_fully(ByteSource& source, char* buffer, size_t capacity);

// The longest piece of markup (a tag, comment, processing instruction or CDATA
// section) that either parser takes: what it holds at once is bounded by it.
inline constexpr size_t kMaxMarkupBytes = 64u << 20;

// Throws the Error for markup longer than kMaxMarkupBytes that begins at `where` in `part`.
[[noreturn]] void throw_markup_too_long(const std::string& part, const std::string& where);

// Bounds on what either parser holds for the elements open where it stands
// and for the namespace declarations in scope there: an open element counts
// the bytes of its name, a declaration those of its prefix, and each
// kScopeEntryOverhead bytes more for what keeps it. Expat keeps some 150
// bytes for each open element, so that 1 MiB by this count is a few MiB of
// its memory. Real parts nest some 20 deep and declare a few dozen prefixes:
// a few kilobytes.
inline constexpr size_t kMaxOpenElementBytes = 1u << 20;
inline constexpr size_t kMaxDeclarationBytes = 1u << 20;
inline constexpr size_t kScopeEntryOverhead = 64;

// The Errors for a start tag at `where` in `part` that takes the open
// elements, or the declarations in scope, past their bound.
[[noreturn]] void throw_nested_too_deeply(const std::string& part, const std::string& where);
[[noreturn]] void throw_too_many_declarations(const std::string& part, const std::string& where);

enum class Ns : uint8_t {
    None,                  // no namespace
    Main,                  // spreadsheetml main, transitional or strict
    Relationships,         // officeDocument relationships, transitional or strict
    PackageRelationships,  // the package's relationships parts
    Other,
};

Ns classify_namespace(std::string_view uri);

// One attribute of a start tag: its name as written and its normalized value.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

// The namespace declarations in scope where a parser stands. A prefix is
// looked up in an ordered map from prefix to its innermost binding: a look-up
// costs the logarithm of the number of prefixes in scope, whatever prefixes
// a part chooses, where a scan of the declarations cost their number.
class NamespaceScope {
public:
    // Thrown by enter() when the declarations in scope would hold more than
    // kMaxDeclarationBytes; the parser turns it into the Error with its place.
    struct Full {};

    // Enters an element: takes its xmlns declarations into scope, then resolves its name.
    void enter(std::string_view qname, std::span<const Attribute> attributes, std::string_view& local, Ns& ns) {
        ++depth_;
        for (const Attribute& attribute : attributes)
            if (attribute.name.size() >= 5 && attribute.name[0] == 'x') declare(attribute);
        for (size_t i = 0; i < qname.size(); ++i) {
            if (qname[i] == ':') {
                local = qname.substr(i + 1);
                ns = prefix_namespace(qname.substr(0, i));
                return;
            }
        }
        local = qname;
        ns = default_ns_;
    }
    // Leaves the innermost element.
    void leave() {
        if (!bindings_.empty() && bindings_.back().depth == depth_) drop_bindings();
        --depth_;
    }
    // The namespace class bound to `prefix` here.
    Ns prefix_namespace(std::string_view prefix) const;

private:
    // Each prefix in scope, the empty one for the default namespace, with the
    // index in bindings_ of its innermost binding.
    using Innermost = std::map<std::string, size_t, std::less<>>;
    static constexpr size_t kNone = SIZE_MAX;
    struct Binding {
        Innermost::iterator prefix;
        Ns ns;
        int depth;
        size_t shadowed;  // the binding of the same prefix that this one hides; kNone when none
    };

    void declare(const Attribute& attribute);
    void bind(std::string_view prefix, Ns ns);
    void drop_bindings();

    Innermost innermost_;
    std::vector<Binding> bindings_;  // in the order declared
    size_t held_ = 0;  // the prefixes' bytes, and kScopeEntryOverhead for each binding
    Ns default_ns_ = Ns::None;
    int depth_ = 0;
};

// The attributes of one start tag.
class Attributes {
public:
    Attributes(std::span<const Attribute> list, const NamespaceScope& scope) : list_(list), scope_(scope) {}
    // The value of the attribute named `name` as written (no prefix for a plain name).
    std::optional<std::string_view> find(std::string_view name) const;
    // The value of the attribute whose local name is `local` in namespace class `ns`.
    std::optional<std::string_view> find(std::string_view local, Ns ns) const;
    std::span<const Attribute> list() const { return list_; }

private:
    std::span<const Attribute> list_;
    const NamespaceScope& scope_;
};

enum class ParseStatus { Suspended, Finished };

// The expat parser. It bounds one piece of markup by kMaxMarkupBytes as our
// scanner does, alike on every expat, with or without reparse deferral.
class ExpatParser {
public:
    // `already_read`: the first bytes of the part, taken from `source` before
    // this parser took over; it reads on after them.
    explicit ExpatParser(ByteSource& source, std::string_view already_read = {});
    ~ExpatParser();
    ExpatParser(const ExpatParser&) = delete;
    ExpatParser& operator=(const ExpatParser&) = delete;

    template <class Handler>
    void set_handler(Handler& handler);

    // Parses until a handler calls suspend() or the part ends. Throws Error,
    // and passes on what a handler throws.
    ParseStatus parse();
    // Called from a handler: parse() returns after the current event.
    void suspend();

    const std::string& part_name() const;

private:
    void begin_element(const char* qname, const char** attributes, std::string_view& local, Ns& ns);
    void fail(std::exception_ptr error);
    [[noreturn]] void throw_parse_error();
    void check(int status);
    std::optional<ParseStatus> outcome(int status);
    void note_byte_order_mark(const char* bytes, size_t size);
    size_t next_chunk_size();
    void note_text();
    void note_taken(int length);
    bool note_markup();
    [[noreturn]] void refuse_unfinished_markup();

    template <class Handler>
    static void start_thunk(void* self, const char* name, const char** attributes);
    template <class Handler>
    static void end_thunk(void* self, const char* name);
    template <class Handler>
    static void text_thunk(void* self, const char* text, int length);
    static void doctype_thunk(void* self, const char*, const char*, const char*, int);
    static void comment_thunk(void* self, const char*);
    static void instruction_thunk(void* self, const char*, const char*);
    static void declaration_thunk(void* self, const char*, const char*, int);
    static void cdata_start_thunk(void* self);
    static void cdata_end_thunk(void* self);
    static void other_thunk(void* self, const char*, int);
    void set_callbacks(void (*start)(void*, const char*, const char**), void (*end)(void*, const char*),
                       void (*text)(void*, const char*, int));

    XML_ParserStruct* parser_;
    ByteSource& source_;
    std::string already_read_;
    // Counted by us, not asked of expat between calls: every event moves
    // taken_ to its end, so the bytes expat holds unparsed are fed_ - taken_.
    uint64_t fed_ = 0;    // bytes handed to expat so far
    uint64_t taken_ = 0;  // where the last event ended (a byte-order mark, which gives none, counts as taken)
    std::optional<uint64_t> cdata_start_;  // where the open CDATA section began
    std::string cdata_where_;              // and its line and column
    void* handler_ = nullptr;
    std::exception_ptr error_;
    NamespaceScope scope_;
    size_t open_bytes_ = 0;  // the names of the open elements, and kScopeEntryOverhead for each
    std::vector<Attribute> attributes_;
    bool stopped_ = false;  // after a failure: events that expat still reports are not passed on
    bool suspended_ = false;
    bool final_ = false;
    bool finished_ = false;
};

template <class Handler>
void ExpatParser::start_thunk(void* self_ptr, const char* name, const char** attributes) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    if (self->stopped_) return;
    try {
        if (!self->note_markup()) return;
        std::string_view local;
        Ns ns;
        self->begin_element(name, attributes, local, ns);
        static_cast<Handler*>(self->handler_)->on_start(local, ns, Attributes(self->attributes_, self->scope_));
    } catch (...) {
        self->fail(std::current_exception());
    }
}

template <class Handler>
void ExpatParser::end_thunk(void* self_ptr, const char* name) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    if (self->stopped_) return;
    try {
        if (!self->note_markup()) return;
        self->open_bytes_ -= std::char_traits<char>::length(name) + kScopeEntryOverhead;
        self->scope_.leave();
        static_cast<Handler*>(self->handler_)->on_end();
    } catch (...) {
        self->fail(std::current_exception());
    }
}

template <class Handler>
void ExpatParser::text_thunk(void* self_ptr, const char* text, int length) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    if (self->stopped_) return;
    try {
        self->note_text();
        static_cast<Handler*>(self->handler_)->on_text(std::string_view(text, static_cast<size_t>(length)));
    } catch (...) {
        self->fail(std::current_exception());
    }
}

template <class Handler>
void ExpatParser::set_handler(Handler& handler) {
    handler_ = &handler;
    set_callbacks(&start_thunk<Handler>, &end_thunk<Handler>, &text_thunk<Handler>);
}

// Runs `handler` over the whole part with expat.
template <class Handler>
void parse_part(ByteSource& source, Handler& handler) {
    ExpatParser parser(source);
    parser.set_handler(handler);
    while (parser.parse() != ParseStatus::Finished) {
    }
}

}  // namespace xlsx::detail
