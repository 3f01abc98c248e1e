#pragma once

// The content block of a worksheet: the smallest block of cells that holds
// every cell counting as content. The rule of what counts is content_of, which
// the CSV writer follows as well.

#include <optional>
#include <variant>

#include "tabulon/core/converter.h"
#include "xlsx/value.h"
#include "xlsx/workbook.h"

namespace tabulon::core {

// A block of cells: its first and last row and column, counted from 1, both
// ends included.
struct Bounds {
    int min_row;
    int min_col;
    int max_row;
    int max_col;

    bool operator==(const Bounds&) const = default;
};

// True exactly when `value` is present.
inline bool _is_non_empty(const xlsx::CellValue& value) { return !xlsx::is_absent(value); }

// What one position of a paired cursor holds as content: its cached value
// when present; in its absence the formula sheet's text when that is a
// formula ("=" first); otherwise nothing. The reader fills the formula only
// where the value is absent, and gives formula texts with their "=".
// Inline: it is asked once per cell.
inline const xlsx::CellValue* content_of(const xlsx::Cell& cell) {
    if (_is_non_empty(cell.value)) return &cell.value;
    if (const auto* text = std::get_if<xlsx::Text>(&cell.formula);
        text && !text->text.empty() && text->text.front() == '=')
        return &cell.formula;
    return nullptr;
}

// The smallest block holding every cell that counts as content, or nothing.
// Polls `is_cancelled` once per row (per piece of a row that comes in
// pieces) and raises ConversionCancelled on true.
std::optional<Bounds> _detect_bounds(const xlsx::Sheet& value_ws, const xlsx::Sheet* formula_ws,
                                     const CancelFn& is_cancelled);

}  // namespace tabulon::core
