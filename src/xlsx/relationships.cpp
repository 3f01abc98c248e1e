#include "xlsx/relationships.h"

#include "xlsx/held_limit.h"
#include "xlsx/package.h"
#include "xlsx/xml.h"

namespace xlsx::detail {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%" plus two hex digits into that byte and "\" into "/"; a "%" not followed by two hex
// digits is kept. A decoded byte is appended as is, so "%5C" stays a backslash. Example: "a%20b"
// gives "a b".
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit(text[i + 1]);
            const int lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i] == '\\' ? '/' : text[i];
    }
    return out;
}

struct RelationshipsHandler {
    std::vector<Relationship>* out;
    std::string_view source;
    HeldLimit held;

    // Only Relationship elements in the package-relationships namespace or in none are kept;
    // held.add throws Error once the kept texts pass the bound.
    void on_start(std::string_view local, Ns ns, const Attributes& attributes) {
        if (local != "Relationship" || (ns != Ns::PackageRelationships && ns != Ns::None)) return;
        const auto mode = attributes.find("TargetMode");
        if (mode && *mode == "External") return;
        const auto id = attributes.find("Id");
        const auto type = attributes.find("Type");
        const auto target = attributes.find("Target");
        if (!id || !type || !target) return;
        out->push_back({std::string(*id), std::string(relationship_type(*type)), resolve_target(source, *target)});
        const Relationship& added = out->back();
        held.add(added.id.size() + added.type.size() + added.target.size() + kEntryOverhead);
    }
    void on_end() {}
    void on_text(std::string_view) {}
};

}  // namespace

// Example: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; a name without "/" gives
// "_rels/<name>.rels".
std::string relationships_part_name(std::string_view source_part) {
    const size_t slash = source_part.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : source_part.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? source_part : source_part.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

// A target starting with "/" starts from the package root, any other from the source part's
// folder. ".." drops the previous segment but never goes above the root; "." and empty segments
// vanish, and the result has no leading "/". Example: "xl/workbook.xml" with
// "worksheets/../sheet1.xml" gives "xl/sheet1.xml".
std::string resolve_target(std::string_view source_part, std::string_view target) {
    const std::string decoded = percent_decode(target);
    std::string path;
    if (!decoded.empty() && decoded[0] == '/') {
        path = decoded;
    } else {
        const size_t slash = source_part.rfind('/');
        if (slash != std::string_view::npos) path = std::string(source_part.substr(0, slash + 1));
        path += decoded;
    }
    std::vector<std::string_view> segments;
    const std::string_view whole = path;
    size_t begin = 0;
    // "<=" so the segment after the last "/" is visited too: for "a/b", begin 0 yields "a", begin
    // 2 yields "b", then begin 4 ends the loop.
    while (begin <= whole.size()) {
        size_t end = whole.find('/', begin);
        if (end == std::string_view::npos) end = whole.size();
        const std::string_view segment = whole.substr(begin, end - begin);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        begin = end + 1;
    }
    std::string resolved;
    for (const auto segment : segments) {
        if (!resolved.empty()) resolved += '/';
        resolved += segment;
    }
    return resolved;
}

// A type ending in "/worksheet" gives "worksheet"; one without "/" is returned whole.
std::string_view relationship_type(std::string_view type_uri) {
    const size_t slash = type_uri.rfind('/');
    return slash == std::string_view::npos ? type_uri : type_uri.substr(slash + 1);
}

std::vector<Relationship> read_relationships(Package& package, std::string_view source_part) {
    std::vector<Relationship> relationships;
    const auto entry = package.find(relationships_part_name(source_part));
    if (!entry) return relationships;
    PartStream stream(package, *entry);
    // The limit keeps a reference to the stream's name, which lives until this function returns.
    RelationshipsHandler handler{&relationships, source_part, HeldLimit(stream.part_name(), kMaxHeldBytes)};
    parse_part(stream, handler);
    return relationships;
}

}  // namespace xlsx::detail
