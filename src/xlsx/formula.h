#pragma once

// Formula text of shared formulas: moving the relative references of the
// formula stored in a shared formula's first cell to another cell.

#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx {

inline constexpr int64_t kMaxRow = 1048576;
inline constexpr int64_t kMaxColumn = 16384;

// Appends to `out` the formula `formula` (as stored, without the leading "=")
// with every relative row part of its references moved by `row_delta` and
// every relative column part by `col_delta`; parts marked with "$" stay.
// A reference moved before row 1 or column A or past the last row or column
// becomes #REF! in place of that reference.
void translate_formula(std::string_view formula, int64_t row_delta, int64_t col_delta,
                       std::string& out);

inline std::string translate_formula(std::string_view formula, int64_t row_delta,
                                     int64_t col_delta) {
    std::string out;
    translate_formula(formula, row_delta, col_delta, out);
    return out;
}

}  // namespace xlsx
