#pragma once

// The XML tokenizing layer: expat fed chunk by chunk from a part, element
// names reduced to their local name plus the class of their namespace.
//
// Namespace processing is done here rather than by expat: the prefix is cut
// off and looked up among the declarations in scope, so that a handler
// compares short local names only. A handler is any class with
//     void on_start(std::string_view local, Ns ns, const Attributes& attributes);
//     void on_end(std::string_view local, Ns ns);
//     void on_text(std::string_view text);
// Parsing can be suspended from inside a handler and resumed, which turns the
// push parser into a pull parser for the row cursor.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace xlsx::detail {

class PartStream;

enum class Ns : uint8_t {
    None,                  // no namespace
    Main,                  // spreadsheetml main, transitional or strict
    Relationships,         // officeDocument relationships, transitional or strict
    PackageRelationships,  // the package's relationships parts
    Other,
};

Ns classify_namespace(std::string_view uri);

class XmlParser;

// The attributes of one start tag.
class Attributes {
public:
    Attributes(const char** pairs, const XmlParser& parser) : pairs_(pairs), parser_(parser) {}
    // The value of the attribute `name` without prefix, or nullptr.
    const char* find(const char* name) const;
    // The value of the attribute whose local name is `local` in namespace class `ns`, or nullptr.
    const char* find(std::string_view local, Ns ns) const;
    // The (name, value) pairs, ending with nullptr.
    const char** raw() const { return pairs_; }

private:
    const char** pairs_;
    const XmlParser& parser_;
};

class XmlParser {
public:
    explicit XmlParser(PartStream& stream);
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    template <class Handler>
    void set_handler(Handler& handler);

    enum class Status { Suspended, Finished };
    // Parses until a handler calls suspend() or the part ends. Throws Error,
    // and passes on what a handler throws.
    Status parse();
    // Called from a handler: parse() returns after the current event.
    void suspend();

    const std::string& part_name() const;
    // The namespace class bound to `prefix` where the parser stands now.
    Ns prefix_namespace(std::string_view prefix) const;

private:
    struct Binding {
        std::string prefix;
        Ns ns;
        int depth;
    };

    void begin_element(const char* qname, const char** attributes, std::string_view& local, Ns& ns);
    void resolve(const char* qname, std::string_view& local, Ns& ns) const;
    void end_element_scope();
    void fail(std::exception_ptr error);
    [[noreturn]] void throw_parse_error();
    void check(int status);
    std::optional<Status> outcome(int status);

    template <class Handler>
    static void start_thunk(void* self, const char* name, const char** attributes);
    template <class Handler>
    static void end_thunk(void* self, const char* name);
    template <class Handler>
    static void text_thunk(void* self, const char* text, int length);
    static void doctype_thunk(void* self, const char*, const char*, const char*, int);
    void set_callbacks(void (*start)(void*, const char*, const char**), void (*end)(void*, const char*),
                       void (*text)(void*, const char*, int));

    XML_ParserStruct* parser_;
    PartStream& stream_;
    void* handler_ = nullptr;
    std::exception_ptr error_;
    std::vector<Binding> bindings_;
    Ns default_ns_ = Ns::None;
    int depth_ = 0;
    bool suspended_ = false;
    bool final_ = false;
    bool finished_ = false;
};

template <class Handler>
void XmlParser::start_thunk(void* self_ptr, const char* name, const char** attributes) {
    auto* self = static_cast<XmlParser*>(self_ptr);
    try {
        std::string_view local;
        Ns ns;
        self->begin_element(name, attributes, local, ns);
        static_cast<Handler*>(self->handler_)->on_start(local, ns, Attributes(attributes, *self));
    } catch (...) {
        self->fail(std::current_exception());
    }
}

template <class Handler>
void XmlParser::end_thunk(void* self_ptr, const char* name) {
    auto* self = static_cast<XmlParser*>(self_ptr);
    try {
        std::string_view local;
        Ns ns;
        self->resolve(name, local, ns);
        self->end_element_scope();
        static_cast<Handler*>(self->handler_)->on_end(local, ns);
    } catch (...) {
        self->fail(std::current_exception());
    }
}

template <class Handler>
void XmlParser::text_thunk(void* self_ptr, const char* text, int length) {
    auto* self = static_cast<XmlParser*>(self_ptr);
    try {
        static_cast<Handler*>(self->handler_)->on_text(std::string_view(text, static_cast<size_t>(length)));
    } catch (...) {
        self->fail(std::current_exception());
    }
}

template <class Handler>
void XmlParser::set_handler(Handler& handler) {
    handler_ = &handler;
    set_callbacks(&start_thunk<Handler>, &end_thunk<Handler>, &text_thunk<Handler>);
}

// Runs `handler` over the whole part.
template <class Handler>
void parse_part(PartStream& stream, Handler& handler) {
    XmlParser parser(stream);
    parser.set_handler(handler);
    while (parser.parse() != XmlParser::Status::Finished) {
    }
}

}  // namespace xlsx::detail
