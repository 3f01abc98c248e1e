#pragma once

// A streaming reader of Office Open XML workbooks (.xlsx, .xlsm).
//
// A workbook is opened read-only, in cached-value mode (a formula cell yields
// the result stored in the file) or in formula mode (a formula cell yields
// "=" and its formula). It holds the package open until close() or its
// destruction. Sheet data is read on demand through RowCursor, one row at a
// time; a sheet is never held whole in memory.
//
// Every failure, at open or while rows are read, is an xlsx::Error whose text
// names what went wrong and where; only a read of the workbook's file that
// the operating system fails is an xlsx::FileSystemError instead.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "xlsx/value.h"

namespace xlsx {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read of the workbook's file that the operating system failed, such as an
// I/O error of the disk or of the network share that holds it. It keeps the
// system's error code; its text names the workbook and the part.
class FileSystemError : public std::system_error {
public:
    using std::system_error::system_error;
};

enum class Mode { CachedValues, Formulas };

enum class SheetKind { Worksheet, Chartsheet };

class Workbook;

namespace detail {
struct WorkbookData;
struct SheetData;
class CursorImpl;
}  // namespace detail

// A worksheet or chart sheet of an open workbook; owned by the workbook.
class Sheet {
public:
    const std::string& title() const;
    // "visible", "hidden" or "veryHidden" as the workbook lists it; "visible" when none is given.
    const std::string& state() const;
    SheetKind kind() const;
    // The sheet's part in the package, such as "xl/worksheets/sheet1.xml".
    const std::string& part_name() const;
    const Workbook& workbook() const;

    explicit Sheet(const detail::SheetData* data) : data_(data) {}
    const detail::SheetData& data() const { return *data_; }

private:
    const detail::SheetData* data_;
};

class Workbook {
public:
    // Opens the workbook at `path` read-only. Throws Error.
    // With `same_file`, an opening of the same file (in the other mode, say),
    // the shared text table and the cell formats are taken from it wherever
    // their part is the same package entry there (name, size and CRC alike),
    // instead of being read and held a second time.
    static std::unique_ptr<Workbook> open(const std::filesystem::path& path, Mode mode,
                                          const Workbook* same_file = nullptr);

    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Releases the package file. Nothing of the workbook is used afterwards.
    void close();
    bool is_open() const;

    Mode mode() const;
    bool date1904() const;

    // Worksheets in tab order; chart sheets are not among them.
    const std::vector<Sheet>& worksheets() const;
    // Titles of all sheets, chart sheets included, in workbook order.
    const std::vector<std::string>& sheet_names() const;
    // The first sheet, worksheets before chart sheets, whose title equals
    // `title` exactly. Throws Error for a title that no sheet has.
    const Sheet& find_by_title(std::string_view title) const;

    const detail::WorkbookData& data() const { return *data_; }

private:
    explicit Workbook(std::shared_ptr<detail::WorkbookData> data);
    std::shared_ptr<detail::WorkbookData> data_;
};

// One position of a row that holds something.
struct Cell {
    uint32_t column;  // 1-based
    // The sheet's value at this position, in its workbook's mode.
    CellValue value;
    // Paired cursors only: the formula sheet's value at this position, filled
    // only when `value` is absent; absent otherwise.
    CellValue formula;
};

// A forward cursor over the rows of a worksheet, from row 1:
//  - with a declared used range, rows are yielded up to its last row and each
//    row is as long as its last column; rows and cells beyond it are never
//    yielded (when a row element beyond it stops the iteration, the rows up to
//    its last row not yet yielded are yielded too, empty);
//  - without one, rows are yielded up to the last row element, each as long as
//    the column of its last cell element;
//  - missing rows are yielded empty; a row element whose number is not greater
//    than the last yielded row's is skipped; a cell without a reference takes
//    the position after the previous cell.
// Row n of the iteration is the sheet's row n; row() tells which. A row whose
// cells hold more than 16 MiB of text comes in pieces (see continues()); a
// cell element that would replace a cell of a piece already yielded, one at
// a column not past the piece's last, is an Error.
//
// A paired cursor walks a value sheet and, in step with it, the same sheet of
// the same file opened in formula mode, so that a cell whose cached value is
// absent can be judged by its formula without any lookup. When both sheets are
// the same part with the same content, one pass over the part serves both.
// Otherwise the formula sheet's current row is held whole, and one that holds
// more than 256 MiB is an Error.
class RowCursor {
public:
    explicit RowCursor(const Sheet& sheet);
    RowCursor(const Sheet& value_sheet, const Sheet* formula_sheet);
    ~RowCursor();
    RowCursor(RowCursor&&) noexcept;
    RowCursor& operator=(RowCursor&&) noexcept;

    // Advances to the next row, or to the next piece of the current row while
    // continues() is true; false after the last row. Throws Error.
    bool next();
    // Number of the current row, from 1.
    uint32_t row() const;
    // Number of cell positions in the current row (columns 1 to length()).
    // Final on a row's last piece; on an earlier one, past all its cells.
    uint32_t length() const;
    // The positions of the current row, or of its current piece, that hold a
    // value (or, paired, a formula value), ascending by column, each column
    // once, all <= length().
    std::span<const Cell> cells() const;
    // True when the current row goes on in a further piece. A row whose cells
    // hold much text comes in pieces, so that what it holds stays bounded:
    // each piece has the same row(), and its cells come after those of the
    // pieces before.
    bool continues() const;
    // Reads what is left of the sheet's part (and of its formula sheet's)
    // without parsing it, so that the package checks the whole part against
    // its CRC: a reader that stops before the last row calls it. Throws Error
    // when the part's bytes do not match it, as next() does once the rows
    // end. No row follows.
    void finish();

private:
    std::unique_ptr<detail::CursorImpl> impl_;
};

}  // namespace xlsx
