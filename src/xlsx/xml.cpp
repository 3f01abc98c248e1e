#include "xlsx/xml.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "xlsx/workbook.h"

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
        default_ns_ = classify_namespace(attribute.value);
        bindings_.push_back({std::string(), default_ns_, depth_});
    } else if (name[5] == ':') {
        bindings_.push_back({std::string(name.substr(6)), classify_namespace(attribute.value), depth_});
    }
}

void NamespaceScope::drop_bindings() {
    bool default_changed = false;
    while (!bindings_.empty() && bindings_.back().depth == depth_) {
        default_changed |= bindings_.back().prefix.empty();
        bindings_.pop_back();
    }
    if (default_changed) default_ns_ = prefix_namespace({});
}

Ns NamespaceScope::prefix_namespace(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->prefix == prefix) return it->ns;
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

void ExpatParser::fail(std::exception_ptr error) {
    if (!error_) error_ = std::move(error);
    XML_StopParser(parser_, XML_FALSE);
}

void ExpatParser::suspend() { XML_StopParser(parser_, XML_TRUE); }

void ExpatParser::begin_element(const char* qname, const char** attributes, std::string_view& local, Ns& ns) {
    attributes_.clear();
    for (const char** p = attributes; *p; p += 2) attributes_.push_back({p[0], p[1]});
    scope_.enter(qname, attributes_, local, ns);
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

ParseStatus ExpatParser::parse() {
    if (finished_) return ParseStatus::Finished;
    if (suspended_) {
        suspended_ = false;
        if (const auto status = outcome(XML_ResumeParser(parser_))) return *status;
    }
    if (!already_read_.empty()) {
        const std::string first = std::exchange(already_read_, {});
        fed_ += first.size();
        if (const auto status = outcome(XML_Parse(parser_, first.data(), static_cast<int>(first.size()), false)))
            return *status;
    }
    for (;;) {
        const size_t size = next_chunk_size();
        void* buffer = XML_GetBuffer(parser_, static_cast<int>(size));
        if (!buffer) throw Error("out of memory parsing " + part_name());
        const size_t n = read_fully(source_, static_cast<char*>(buffer), size);
        fed_ += n;
        final_ = n == 0;
        if (const auto status = outcome(XML_ParseBuffer(parser_, static_cast<int>(n), final_))) return *status;
    }
}

// expat (before its reparse deferral) scans a token that a buffer ends inside
// again from its start with every later buffer. Handing it three times as many
// new bytes as are pending makes a long token cost a few scans, each of four
// times the bytes of the one before (a third more than the token in all):
// linear in the token's length instead of one scan per 64 KiB. No chunk takes
// the pending bytes past the markup limit by more than one byte, so that a
// token that long fails at the next call.
size_t ExpatParser::next_chunk_size() const {
    const XML_Index consumed = XML_GetCurrentByteIndex(parser_);
    const uint64_t pending = consumed < 0 ? 0 : fed_ - static_cast<uint64_t>(consumed);
    if (pending > kMaxMarkupBytes) throw_markup_too_long(part_name(), position(parser_));
    const size_t room = kMaxMarkupBytes + 1 - static_cast<size_t>(pending);
    return std::min(std::max(kChunk, 3 * static_cast<size_t>(pending)), room);
}

}  // namespace xlsx::detail
