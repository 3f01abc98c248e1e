#pragma once

// The relationships of a part: which parts it refers to, of which type.

#include <string>
#include <string_view>
#include <vector>

namespace xlsx::detail {

class Package;

struct Relationship {
    std::string id;
    std::string type;    // the last path segment of the type, such as "worksheet"
    std::string target;  // the part name the target resolves to, without a leading "/"
};

// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml"; "_rels/.rels" for the package itself ("").
std::string relationships_part_name(std::string_view source_part);

// The part name that `target` names from `source_part`: relative to the
// source part's folder, or absolute when it starts with "/"; "." and ".."
// segments resolved, %XX decoded, "\" read as "/".
std::string resolve_target(std::string_view source_part, std::string_view target);

// "worksheet" for ".../relationships/worksheet".
std::string_view relationship_type(std::string_view type_uri);

// The internal relationships of `source_part`, in file order; none when its
// relationships part is missing. Throws Error for a broken relationships part.
std::vector<Relationship> read_relationships(Package& package, std::string_view source_part);

}  // namespace xlsx::detail
