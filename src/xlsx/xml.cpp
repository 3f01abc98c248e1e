#include "xlsx/xml.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "xlsx/held_limit.h"
#include "xlsx/workbook.h"
#include "xlsx/xml_testing.h"

namespace xlsx::detail {

namespace {

constexpr size_t kChunk = 64 * 1024;

std::string position(XML_Parser parser) {
    return "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
}

}  // namespace

size_t read_fully(ByteSource& source, char* buffer, size_t capacity) {
    size_t filled = 0;
    while (filled < capacity) {
        const size_t n = source.read(buffer + filled, capacity - filled);
        if (n == 0) break;
        filled += n;
    }
    return filled;
}

void throw_markup_too_long(const std::string& part, const std::string& where) {
    throw Error("markup longer than 64 MiB in " + part + " at " + where);
}

void throw_nested_too_deeply(const std::string& part, const std::string& where) {
    throw Error("elements nested too deeply in " + part + " at " + where);
}

void throw_too_many_declarations(const std::string& part, const std::string& where) {
    throw Error("namespace declarations in scope hold more than " + mib_text(kMaxDeclarationBytes) + " in " + part +
                " at " + where);
}

Ns classify_namespace(std::string_view uri) {
    if (uri.empty()) return Ns::None;
    if (uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
        uri == "http://purl.oclc.org/ooxml/spreadsheetml/main")
        return Ns::Main;
    if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
        uri == "http://purl.oclc.org/ooxml/officeDocument/relationships")
        return Ns::Relationships;
    if (uri == "http://schemas.openxmlformats.org/package/2006/relationships") return Ns::PackageRelationships;
    return Ns::Other;
}

// An xmlns attribute (an attribute named "x...") comes into scope.
void NamespaceScope::declare(const Attribute& attribute) {
    const std::string_view name = attribute.name;
    if (name.substr(0, 5) != "xmlns") return;
    if (name.size() == 5) {
        bind({}, classify_namespace(attribute.value));
        default_ns_ = bindings_.back().ns;
    } else if (name[5] == ':') {
        bind(name.substr(6), classify_namespace(attribute.value));
    }
}

// Binds `prefix` to `ns` at the current depth, counting the binding against the bound.
void NamespaceScope::bind(std::string_view prefix, Ns ns) {
    if (held_ + prefix.size() + kScopeEntryOverhead > kMaxDeclarationBytes) throw Full{};
    held_ += prefix.size() + kScopeEntryOverhead;
    auto it = innermost_.find(prefix);
    size_t shadowed = kNone;
    if (it == innermost_.end()) it = innermost_.emplace(std::string(prefix), kNone).first;
    else shadowed = it->second;
    it->second = bindings_.size();
    bindings_.push_back({it, ns, depth_, shadowed});
}

void NamespaceScope::drop_bindings() {
    bool default_changed = false;
    while (!bindings_.empty() && bindings_.back().depth == depth_) {
        const Binding& binding = bindings_.back();
        const std::string& prefix = binding.prefix->first;
        default_changed |= prefix.empty();
        held_ -= prefix.size() + kScopeEntryOverhead;
        if (binding.shadowed == kNone) innermost_.erase(binding.prefix);
        else binding.prefix->second = binding.shadowed;
        bindings_.pop_back();
    }
    if (default_changed) default_ns_ = prefix_namespace({});
}

Ns NamespaceScope::prefix_namespace(std::string_view prefix) const {
    const auto it = innermost_.find(prefix);
    if (it != innermost_.end()) return bindings_[it->second].ns;
    return prefix.empty() ? Ns::None : Ns::Other;
}

std::optional<std::string_view> Attributes::find(std::string_view name) const {
    for (const Attribute& attribute : list_)
        if (attribute.name == name) return attribute.value;
    return std::nullopt;
}

std::optional<std::string_view> Attributes::find(std::string_view local, Ns ns) const {
    for (const Attribute& attribute : list_) {
        const std::string_view name = attribute.name;
        const size_t colon = name.find(':');
        if (colon == std::string_view::npos) {
            if (ns == Ns::None && name == local) return attribute.value;
        } else if (name.substr(colon + 1) == local && scope_.prefix_namespace(name.substr(0, colon)) == ns) {
            return attribute.value;
        }
    }
    return std::nullopt;
}

ExpatParser::ExpatParser(ByteSource& source, std::string_view already_read)
    : parser_(XML_ParserCreate(nullptr)), source_(source), already_read_(already_read) {
    if (!parser_) throw Error("out of memory creating an XML parser for " + source.part_name());
    XML_SetUserData(parser_, this);
    XML_SetStartDoctypeDeclHandler(parser_, &ExpatParser::doctype_thunk);
    // Every token gives an event, so that the events tell how far expat has parsed.
    XML_SetCommentHandler(parser_, &ExpatParser::comment_thunk);
    XML_SetProcessingInstructionHandler(parser_, &ExpatParser::instruction_thunk);
    XML_SetXmlDeclHandler(parser_, &ExpatParser::declaration_thunk);
    XML_SetCdataSectionHandler(parser_, &ExpatParser::cdata_start_thunk, &ExpatParser::cdata_end_thunk);
    XML_SetDefaultHandlerExpand(parser_, &ExpatParser::other_thunk);
#ifdef XLSX_EXPAT_HAS_REPARSE_DEFERRAL
    using testing_hooks::ReparseDeferral;
    if (testing_hooks::expat_reparse_deferral != ReparseDeferral::AsExpatHasIt)
        XML_SetReparseDeferralEnabled(parser_, testing_hooks::expat_reparse_deferral == ReparseDeferral::On);
#endif
}

ExpatParser::~ExpatParser() { XML_ParserFree(parser_); }

const std::string& ExpatParser::part_name() const { return source_.part_name(); }

void ExpatParser::set_callbacks(void (*start)(void*, const char*, const char**), void (*end)(void*, const char*),
                              void (*text)(void*, const char*, int)) {
    XML_SetElementHandler(parser_, start, end);
    XML_SetCharacterDataHandler(parser_, text);
}

void ExpatParser::doctype_thunk(void* self_ptr, const char*, const char*, const char*, int) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    self->fail(std::make_exception_ptr(
        Error("DOCTYPE not allowed in " + self->part_name() + " at " + position(self->parser_))));
}

// The events that reach no handler of the reader only move the count of what expat has taken.
void ExpatParser::comment_thunk(void* self_ptr, const char*) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    if (!self->stopped_) self->note_markup();
}

void ExpatParser::instruction_thunk(void* self_ptr, const char*, const char*) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    if (!self->stopped_) self->note_markup();
}

void ExpatParser::declaration_thunk(void* self_ptr, const char*, const char*, int) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    if (!self->stopped_) self->note_markup();
}

// A CDATA section is one piece of markup, as for our scanner, though expat
// passes its text on as it comes.
void ExpatParser::cdata_start_thunk(void* self_ptr) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    if (self->stopped_ || !self->note_markup()) return;
    try {
        self->cdata_start_ = static_cast<uint64_t>(XML_GetCurrentByteIndex(self->parser_));
        self->cdata_where_ = position(self->parser_);
    } catch (...) {
        self->fail(std::current_exception());
    }
}

void ExpatParser::cdata_end_thunk(void* self_ptr) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    if (self->stopped_ || !self->note_markup()) return;
    const std::optional<uint64_t> start = std::exchange(self->cdata_start_, std::nullopt);
    if (start && self->taken_ - *start > kMaxMarkupBytes) {
        try {
            throw_markup_too_long(self->part_name(), self->cdata_where_);
        } catch (...) {
            self->fail(std::current_exception());
        }
    }
}

void ExpatParser::other_thunk(void* self_ptr, const char*, int) {
    auto* self = static_cast<ExpatParser*>(self_ptr);
    if (!self->stopped_) self->note_text();
}

void ExpatParser::note_text() { note_taken(XML_GetCurrentByteCount(parser_)); }

// Moves the count of what expat has taken to the end of the current event, `length` bytes long.
void ExpatParser::note_taken(int length) {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    if (at >= 0) taken_ = std::max(taken_, static_cast<uint64_t>(at) + static_cast<uint64_t>(std::max(length, 0)));
}

// A tag, comment, processing instruction or declaration has been parsed
// whole: false, with the parse failing, when it is longer than the limit.
bool ExpatParser::note_markup() {
    const int length = XML_GetCurrentByteCount(parser_);
    if (static_cast<size_t>(std::max(length, 0)) > kMaxMarkupBytes) {
        try {
            throw_markup_too_long(part_name(), position(parser_));
        } catch (...) {
            fail(std::current_exception());
        }
        return false;
    }
    note_taken(length);
    return true;
}

void ExpatParser::fail(std::exception_ptr error) {
    if (!error_) error_ = std::move(error);
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
}

void ExpatParser::suspend() { XML_StopParser(parser_, XML_TRUE); }

// The bounds on the open elements and the declarations in scope are checked
// here, where the start tag that passes one is expat's current event.
void ExpatParser::begin_element(const char* qname, const char** attributes, std::string_view& local, Ns& ns) {
    const std::string_view name(qname);
    open_bytes_ += name.size() + kScopeEntryOverhead;
    if (open_bytes_ > kMaxOpenElementBytes) throw_nested_too_deeply(part_name(), position(parser_));
    attributes_.clear();
    for (const char** p = attributes; *p; p += 2) attributes_.push_back({p[0], p[1]});
    try {
        scope_.enter(name, attributes_, local, ns);
    } catch (const NamespaceScope::Full&) {
        throw_too_many_declarations(part_name(), position(parser_));
    }
}

void ExpatParser::throw_parse_error() {
    if (error_) std::rethrow_exception(error_);
    throw Error("malformed XML in " + part_name() + " at " + position(parser_) + ": " +
                XML_ErrorString(XML_GetErrorCode(parser_)));
}

void ExpatParser::check(int status) {
    if (status == XML_STATUS_ERROR || error_) throw_parse_error();
}

// What parse() answers after expat returned `status`; nullopt when more input is wanted.
std::optional<ParseStatus> ExpatParser::outcome(int status) {
    check(status);
    if (status == XML_STATUS_SUSPENDED) {
        suspended_ = true;
        return ParseStatus::Suspended;
    }
    if (final_) {
        finished_ = true;
        return ParseStatus::Finished;
    }
    return std::nullopt;
}

// expat reports no event for a byte-order mark: it counts as taken from the start.
void ExpatParser::note_byte_order_mark(const char* bytes, size_t size) {
    const std::string_view head(bytes, std::min<size_t>(size, 3));
    if (head.starts_with("\xEF\xBB\xBF")) taken_ = 3;
    else if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) taken_ = 2;
}

ParseStatus ExpatParser::parse() {
    if (finished_) return ParseStatus::Finished;
    if (suspended_) {
        suspended_ = false;
        if (const auto status = outcome(XML_ResumeParser(parser_))) return *status;
    }
    if (!already_read_.empty()) {
        const std::string first = std::exchange(already_read_, {});
        note_byte_order_mark(first.data(), first.size());
        fed_ += first.size();
        if (const auto status = outcome(XML_Parse(parser_, first.data(), static_cast<int>(first.size()), false)))
            return *status;
    }
    for (;;) {
        const size_t size = next_chunk_size();
        void* buffer = XML_GetBuffer(parser_, static_cast<int>(size));
        if (!buffer) throw Error("out of memory parsing " + part_name());
        const size_t n = read_fully(source_, static_cast<char*>(buffer), size);
        if (fed_ == 0) note_byte_order_mark(static_cast<const char*>(buffer), n);
        fed_ += n;
        final_ = n == 0;
        if (const auto status = outcome(XML_ParseBuffer(parser_, static_cast<int>(n), final_))) return *status;
    }
}

// How many bytes to hand expat next. A token that a chunk ends inside is
// scanned again from its start with every later chunk, so each chunk brings
// three times as many bytes as expat holds unparsed: a long token costs a few
// scans, each of four times the bytes of the one before, so linear time in its
// length. Reparse deferral (newer expat) scans again only once what it holds
// has at least doubled, which a chunk of that size always brings.
//
// Once the markup that the held bytes begin would pass half the limit, the
// chunk takes it to one byte past the limit at once (and never brings less
// than expat holds): a token still unfinished then is too long.
size_t ExpatParser::next_chunk_size() {
    const uint64_t held = fed_ - taken_;
    const uint64_t markup = fed_ - cdata_start_.value_or(taken_);
    if (markup > kMaxMarkupBytes) refuse_unfinished_markup();
    uint64_t chunk = std::max<uint64_t>(kChunk, 3 * held);
    if (markup + chunk > kMaxMarkupBytes / 2) chunk = std::max<uint64_t>(kMaxMarkupBytes + 1 - markup, held);
    return static_cast<size_t>(chunk);
}

// Markup is longer than the limit and unfinished. Ending the input here makes
// expat fail at the start of that unfinished token, which gives its place.
void ExpatParser::refuse_unfinished_markup() {
    if (cdata_start_) throw_markup_too_long(part_name(), cdata_where_);
    stopped_ = true;
    XML_Parse(parser_, nullptr, 0, XML_TRUE);
    throw_markup_too_long(part_name(), position(parser_));
}

}  // namespace xlsx::detail

namespace xlsx::testing_hooks {

ReparseDeferral expat_reparse_deferral = ReparseDeferral::AsExpatHasIt;

bool expat_has_reparse_deferral_switch() {
#ifdef XLSX_EXPAT_HAS_REPARSE_DEFERRAL
    return true;
#else
    return false;
#endif
}

}  // namespace xlsx::testing_hooks
