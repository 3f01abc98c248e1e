#pragma once

// Small bounds for what one row element of a worksheet holds, so that a row of
// a few short cells comes in pieces, and a paired formula row is refused soon.

#include <cstddef>

#include "xlsx/worksheet_testing.h"

namespace testsupport {

// Every cursor made while it lives hands a row out in pieces once its cells
// hold `piece_bytes`, and refuses a formula row that it holds whole past
// `paired_row_bytes`.
class ScopedRowPieces {
public:
    explicit ScopedRowPieces(std::size_t piece_bytes,
                             std::size_t paired_row_bytes = xlsx::testing_hooks::paired_row_bytes)
        : piece_before_(xlsx::testing_hooks::row_piece_bytes), paired_before_(xlsx::testing_hooks::paired_row_bytes) {
        xlsx::testing_hooks::row_piece_bytes = piece_bytes;
        xlsx::testing_hooks::paired_row_bytes = paired_row_bytes;
    }
    ~ScopedRowPieces() {
        xlsx::testing_hooks::row_piece_bytes = piece_before_;
        xlsx::testing_hooks::paired_row_bytes = paired_before_;
    }
    ScopedRowPieces(const ScopedRowPieces&) = delete;
    ScopedRowPieces& operator=(const ScopedRowPieces&) = delete;

private:
    std::size_t piece_before_;
    std::size_t paired_before_;
};

}  // namespace testsupport
