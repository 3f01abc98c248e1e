/*
 * Finds a worksheet's content block in one pass over a paired cursor, widening a box around each
 * cell that content_of accepts, and returns nothing when no cell counts.
 */
#include "tabulon/core/content_block.h"

#include <algorithm>

namespace tabulon::core {

std::optional<Bounds> _detect_bounds(const xlsx::Sheet& value_ws, const xlsx::Sheet* formula_ws,
                                     const CancelFn& is_cancelled) {
    std::optional<Bounds> block;
    xlsx::RowCursor cursor(value_ws, formula_ws);
    while (cursor.next()) {
        if (is_cancelled()) throw ConversionCancelled();
        const int row = static_cast<int>(cursor.row());
        for (const xlsx::Cell& cell : cursor.cells()) {
            // Without a formula sheet the cursor leaves every formula view absent.
            if (!content_of(cell)) continue;
            const int col = static_cast<int>(cell.column);
            // The first content cell seeds the box, so later cells only widen it; for example,
            // cells at row 3, column 2 and row 5, column 1 give rows 3 to 5 and columns 1 to 2.
            if (!block) {
                block = Bounds{.min_row = row, .min_col = col, .max_row = row, .max_col = col};
                continue;
            }
            block->min_row = std::min(block->min_row, row);
            block->max_row = std::max(block->max_row, row);
            block->min_col = std::min(block->min_col, col);
            block->max_col = std::max(block->max_col, col);
        }
    }
    return block;
}

}  // namespace tabulon::core
