#include "tabulon/core/csv_writer.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <variant>

#include "tabulon/core/block_file.h"
#include "tabulon/core/cell_text.h"
#include "tabulon/core/content_block.h"
#include "tabulon/core/encoding.h"
#include "tabulon/error_codes.h"
#include "tabulon/errors.h"

namespace tabulon::core {

namespace {

// The length of the first piece of `text` when it is cut into pieces of at
// most `limit` bytes (at least 4), each ending where a UTF-8 sequence begins,
// so that every piece encodes as it would within the whole text. A sequence
// has at most four bytes; four continuation bytes in a row are ill-formed
// pieces of one byte each, which may be cut anywhere.
std::size_t piece_length(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    for (std::size_t cut = limit; cut > limit - 4; --cut)
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) return cut;
    return limit;
}

// Writes `text` in `encoding` a piece at a time, so that a long text passes
// through the buffer rather than growing it.
void write_text(BlockFile& file, std::string_view text, TextEncoding encoding) {
    while (!text.empty()) {
        const std::size_t length = piece_length(text, BlockFile::kBlockSize);
        encode_append(encoding, text.substr(0, length), file.buffer());
        file.write_if_full();
        text.remove_prefix(length);
    }
}

// Writes one quoted field in `encoding`: the value's text with each double
// quote doubled. Only texts can hold a double quote or a character beyond
// ASCII; every other form is ASCII, the same bytes in every encoding.
void write_field(BlockFile& file, const xlsx::CellValue* value, TextEncoding encoding) {
    std::string& out = file.buffer();
    out += '"';
    if (value) {
        if (const auto* text = std::get_if<xlsx::Text>(value)) {
            std::string_view rest = text->text;
            for (std::size_t quote; (quote = rest.find('"')) != std::string_view::npos;) {
                write_text(file, rest.substr(0, quote), encoding);
                out += "\"\"";
                rest.remove_prefix(quote + 1);
            }
            write_text(file, rest, encoding);
        } else {
            append_formatted_cell(out, *value);
        }
    }
    out += '"';
    file.write_if_full();
}

// Follows the rows of a paired cursor: cells(row) gives the cells of that row,
// or of its first piece, for rows asked in ascending order, each row read
// once; while continues(), next_piece() gives the cells of the row's next piece.
class RowFeed {
public:
    RowFeed(const xlsx::Sheet& value_ws, const xlsx::Sheet* formula_ws)
        : cursor_(value_ws, formula_ws) {}

    std::span<const xlsx::Cell> cells(int64_t row) {
        // The pieces of a row before the block are passed as rows of their own.
        while (!ended_ && (!positioned_ || cursor_.row() < row)) {
            if (cursor_.next()) positioned_ = true;
            else ended_ = true;
        }
        at_row_ = !ended_ && cursor_.row() == row;
        if (!at_row_) return {};
        return cursor_.cells();
    }
    bool continues() const { return at_row_ && cursor_.continues(); }
    std::span<const xlsx::Cell> next_piece() {
        at_row_ = cursor_.next();
        return cursor_.cells();
    }
    // After the last row asked for: the rest of the sheet is read unparsed,
    // so that the package checks that the part read is the part stored.
    void finish() { cursor_.finish(); }

private:
    xlsx::RowCursor cursor_;
    bool positioned_ = false;
    bool ended_ = false;
    bool at_row_ = false;  // the cursor is at the row last asked for
};

// Writes the fields of the columns from `col` to `last` from `cells`, ascending
// by column; `col` ends after `last`.
void write_fields(BlockFile& file, std::span<const xlsx::Cell> cells, int64_t& col, int64_t last,
                  const SheetPlan& plan, TextEncoding encoding) {
    std::size_t next = 0;
    for (; col <= last; ++col) {
        while (next < cells.size() && cells[next].column < col) ++next;
        const xlsx::CellValue* value =
            (next < cells.size() && cells[next].column == col) ? content_of(cells[next]) : nullptr;
        if (col != plan.min_col) file.buffer() += ',';
        write_field(file, value, encoding);
    }
}

// Writes one record: a field for each column of the block, from the cells of
// its row. A row in pieces is written a piece at a time: each piece up to its
// last cell, the columns after the last piece's empty.
void write_record(BlockFile& file, RowFeed& rows, int64_t row, const SheetPlan& plan, TextEncoding encoding) {
    int64_t col = plan.min_col;
    std::span<const xlsx::Cell> cells = rows.cells(row);
    for (; rows.continues(); cells = rows.next_piece())
        if (!cells.empty())
            write_fields(file, cells, col, std::min<int64_t>(cells.back().column, plan.max_col), plan, encoding);
    write_fields(file, cells, col, plan.max_col, plan, encoding);
    file.buffer() += "\r\n";
}

void write_records(BlockFile& file, const xlsx::Sheet& value_ws, const xlsx::Sheet* formula_ws,
                   const SheetPlan& plan, TextEncoding encoding) {
    RowFeed rows(value_ws, formula_ws);
    std::string_view pending_bom = byte_order_mark(encoding);
    for (int64_t row = plan.min_row; row <= plan.max_row; ++row) {
        // A record that fails is taken back whole, the part of it that has
        // already gone to the file included; only a failed write of the file
        // leaves what reached it. The byte-order mark goes out with the first
        // record.
        try {
            file.buffer() += pending_bom;
            write_record(file, rows, row, plan, encoding);
        } catch (...) {
            file.drop_unfinished_record();
            throw;
        }
        file.end_record();
        pending_bom = {};
    }
    rows.finish();
}

}  // namespace

void _write_sheet_csv(const std::filesystem::path& output_path, const xlsx::Sheet& value_ws,
                      const xlsx::Sheet* formula_ws, const SheetPlan& plan,
                      std::string_view encoding) {
    // An unknown encoding fails here, before anything is created.
    const TextEncoding text_encoding = encoding_from_name(encoding);
    try {
        BlockFile file(output_path);
        try {
            write_records(file, value_ws, formula_ws, plan, text_encoding);
        } catch (...) {
            // Keep the records finished before the failure.
            file.close();
            throw;
        }
        file.close();
    } catch (const std::system_error&) {
        // File-system errors: of the file being written, and those the reader
        // meets in the workbook's file (xlsx::FileSystemError). The original is
        // kept as the cause.
        std::throw_with_nested(ToviSystemError(
            error_codes::message_with(error_codes::CSV_WRITE_FAILED, output_path.filename().string()),
            error_codes::settings(error_codes::CSV_WRITE_FAILED)));
    }
}

}  // namespace tabulon::core
