#pragma once

// The number formats of a workbook's cell formats: which style indices make a
// number a date (or date-time, or time of day) and which a duration.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace xlsx::detail {

class Package;
struct PartEntry;

enum class NumberFormat : uint8_t { Plain, Date, Duration };

// A format code is a date format when its first section, with quoted pieces
// and bracketed pieces other than [h], [hh], [m], [mm], [s], [ss] taken out,
// holds one of d, m, h, y, s (either case) not directly after "_" or "\".
bool is_date_format(std::string_view code);
// A format code is a duration format when its first section holds [h], [hh],
// [m], [mm], [s] or [ss] in either case.
bool is_duration_format(std::string_view code);
NumberFormat classify_format(std::string_view code);

// The code of a built-in number format id; none for ids without one.
std::optional<std::string_view> builtin_format_code(int64_t id);

struct Styles {
    std::vector<NumberFormat> formats;  // by cell format index

    // The number format of a cell's style attribute (its text; none when the
    // cell has no style). Plain for an empty, unreadable or unknown index.
    NumberFormat of(std::string_view style) const;
};

// Reads the cell formats of a styles part. Throws Error.
Styles read_styles(Package& package, const PartEntry& entry);

}  // namespace xlsx::detail
