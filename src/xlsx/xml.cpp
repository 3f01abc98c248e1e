#include "xlsx/xml.h"

#include <expat.h>

#include <cstring>

#include "xlsx/package.h"
#include "xlsx/workbook.h"

namespace xlsx::detail {

namespace {

constexpr int kChunk = 64 * 1024;

std::string position(XML_Parser parser) {
    return "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
}

}  // namespace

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

const char* Attributes::find(const char* name) const {
    for (const char** p = pairs_; *p; p += 2)
        if (std::strcmp(*p, name) == 0) return p[1];
    return nullptr;
}

const char* Attributes::find(std::string_view local, Ns ns) const {
    for (const char** p = pairs_; *p; p += 2) {
        const std::string_view name = *p;
        const size_t colon = name.find(':');
        if (colon == std::string_view::npos) {
            if (ns == Ns::None && name == local) return p[1];
        } else if (name.substr(colon + 1) == local && parser_.prefix_namespace(name.substr(0, colon)) == ns) {
            return p[1];
        }
    }
    return nullptr;
}

XmlParser::XmlParser(PartStream& stream) : parser_(XML_ParserCreate(nullptr)), stream_(stream) {
    if (!parser_) throw Error("out of memory creating an XML parser for " + stream.part_name());
    XML_SetUserData(parser_, this);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlParser::doctype_thunk);
}

XmlParser::~XmlParser() { XML_ParserFree(parser_); }

const std::string& XmlParser::part_name() const { return stream_.part_name(); }

void XmlParser::set_callbacks(void (*start)(void*, const char*, const char**), void (*end)(void*, const char*),
                              void (*text)(void*, const char*, int)) {
    XML_SetElementHandler(parser_, start, end);
    XML_SetCharacterDataHandler(parser_, text);
}

void XmlParser::doctype_thunk(void* self_ptr, const char*, const char*, const char*, int) {
    auto* self = static_cast<XmlParser*>(self_ptr);
    self->fail(std::make_exception_ptr(
        Error("DOCTYPE not allowed in " + self->part_name() + " at " + position(self->parser_))));
}

void XmlParser::fail(std::exception_ptr error) {
    if (!error_) error_ = std::move(error);
    XML_StopParser(parser_, XML_FALSE);
}

void XmlParser::suspend() { XML_StopParser(parser_, XML_TRUE); }

Ns XmlParser::prefix_namespace(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->prefix == prefix) return it->ns;
    return prefix.empty() ? Ns::None : Ns::Other;
}

void XmlParser::resolve(const char* qname, std::string_view& local, Ns& ns) const {
    const char* colon = std::strchr(qname, ':');
    if (!colon) {
        local = qname;
        ns = default_ns_;
        return;
    }
    local = colon + 1;
    ns = prefix_namespace(std::string_view(qname, static_cast<size_t>(colon - qname)));
}

void XmlParser::begin_element(const char* qname, const char** attributes, std::string_view& local, Ns& ns) {
    ++depth_;
    for (const char** p = attributes; *p; p += 2) {
        const char* name = *p;
        if (name[0] != 'x' || std::strncmp(name, "xmlns", 5) != 0) continue;
        if (name[5] == '\0') {
            default_ns_ = classify_namespace(p[1]);
            bindings_.push_back({std::string(), default_ns_, depth_});
        } else if (name[5] == ':') {
            bindings_.push_back({std::string(name + 6), classify_namespace(p[1]), depth_});
        }
    }
    resolve(qname, local, ns);
}

void XmlParser::end_element_scope() {
    bool default_changed = false;
    while (!bindings_.empty() && bindings_.back().depth == depth_) {
        default_changed |= bindings_.back().prefix.empty();
        bindings_.pop_back();
    }
    if (default_changed) default_ns_ = prefix_namespace({});
    --depth_;
}

void XmlParser::throw_parse_error() {
    if (error_) std::rethrow_exception(error_);
    throw Error("malformed XML in " + part_name() + " at " + position(parser_) + ": " +
                XML_ErrorString(XML_GetErrorCode(parser_)));
}

void XmlParser::check(int status) {
    if (status == XML_STATUS_ERROR || error_) throw_parse_error();
}

// What parse() answers after expat returned `status`; nullopt when more input is wanted.
std::optional<XmlParser::Status> XmlParser::outcome(int status) {
    check(status);
    if (status == XML_STATUS_SUSPENDED) {
        suspended_ = true;
        return Status::Suspended;
    }
    if (final_) {
        finished_ = true;
        return Status::Finished;
    }
    return std::nullopt;
}

XmlParser::Status XmlParser::parse() {
    if (finished_) return Status::Finished;
    if (suspended_) {
        suspended_ = false;
        if (const auto status = outcome(XML_ResumeParser(parser_))) return *status;
    }
    for (;;) {
        void* buffer = XML_GetBuffer(parser_, kChunk);
        if (!buffer) throw Error("out of memory parsing " + part_name());
        const size_t n = stream_.read(static_cast<char*>(buffer), kChunk);
        final_ = n == 0;
        if (const auto status = outcome(XML_ParseBuffer(parser_, static_cast<int>(n), final_))) return *status;
    }
}

}  // namespace xlsx::detail
