#include "tabulon/core/content_block.h"

#include <algorithm>

namespace tabulon::core {

std::optional<Bounds> _detect_bounds(const xlsx::Sheet& value_ws, const xlsx::Sheet* formula_ws,
                                     const CancelFn& is_cancelled) {
    int min_row = 0, min_col = 0, max_row = 0, max_col = 0;
    bool found = false;
    xlsx::RowCursor cursor(value_ws, formula_ws);
    while (cursor.next()) {
        if (is_cancelled()) throw ConversionCancelled();
        const int row = static_cast<int>(cursor.row());
        for (const xlsx::Cell& cell : cursor.cells()) {
            // Without a formula sheet the cursor leaves every formula view absent.
            if (!content_of(cell)) continue;
            const int col = static_cast<int>(cell.column);
            if (!found) {
                min_row = max_row = row;
                min_col = max_col = col;
                found = true;
                continue;
            }
            min_row = std::min(min_row, row);
            max_row = std::max(max_row, row);
            min_col = std::min(min_col, col);
            max_col = std::max(max_col, col);
        }
    }
    if (!found) return std::nullopt;
    return Bounds{min_row, min_col, max_row, max_col};
}

}  // namespace tabulon::core
