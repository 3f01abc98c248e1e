#pragma once

// A seam for tests of the reader and of its users: how much one row element
// of a worksheet may hold before it is handed out in pieces, or refused where
// it cannot be. Tests make these small, so that rows of a few cells show it.

#include <cstddef>

namespace xlsx::testing_hooks {

// What the cells of one row element hold when the reader hands them out as a
// piece of the row (at the next cell element): 16 MiB unless a test says otherwise.
extern std::size_t row_piece_bytes;

// What one row element of the formula sheet may hold where a paired cursor
// reads it apart from the value sheet, so that it is held whole: 256 MiB
// unless a test says otherwise.
extern std::size_t paired_row_bytes;

}  // namespace xlsx::testing_hooks
