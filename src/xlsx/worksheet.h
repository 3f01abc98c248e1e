#pragma once

// One forward pass over a worksheet part: the dimension, then one row element
// at a time with its cells as the part stores them. Values are decoded only
// for the cells that a cursor yields. A row element whose cells hold much text
// is handed out in pieces, so that what one row holds stays bounded.

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/package.h"
#include "xlsx/rich_text.h"
#include "xlsx/styles.h"
#include "xlsx/value.h"
#include "xlsx/workbook.h"
#include "xlsx/xml.h"
#include "xlsx/xml_scanner.h"

namespace xlsx::detail {

struct SheetData;
struct WorkbookData;

enum class CellType : uint8_t { Number, Shared, String, Boolean, Error, Date, Inline, Other };

enum class FormulaView : uint8_t { None, Text, Array, DataTable };

// One cell element of the current row element. Texts are ranges of the row's arena.
struct RawCell {
    uint32_t column = 0;
    CellType type = CellType::Number;
    NumberFormat format = NumberFormat::Plain;
    bool has_text = false;  // a value element, or for inline text an inline text element
    FormulaView formula = FormulaView::None;  // the formula view, when it was made
    size_t text_begin = 0, text_size = 0;
    size_t formula_begin = 0, formula_size = 0;
};

// Which cells get their formula view (the formula-mode value of a formula cell).
enum class Formulas : uint8_t {
    None,         // formulas are not read
    All,          // every formula cell
    IfNoValue,    // formula cells without a stored value
};

// The XML parser of a worksheet part: our scanner (expat for a part that is
// not in UTF-8), or expat throughout.
enum class XmlEngine : uint8_t { Scanner, Expat };

class SheetReader {
public:
    // `bounded`: a declared used range ends the rows and drops cells beyond its last column.
    SheetReader(const SheetData& sheet, bool bounded, Formulas formulas);
    // Reads the sheet's part from `source` with `engine`.
    SheetReader(const SheetData& sheet, bool bounded, Formulas formulas, std::unique_ptr<ByteSource> source,
                XmlEngine engine);
    ~SheetReader();

    enum class Event { Row, Piece, Beyond, End };
    // Reads up to the end of the next row element (Row), to a row element
    // beyond the declared used range (Beyond), or to the end of the rows (End).
    // Once the cells of a row element hold a piece's worth of text and another
    // cell element follows, it stops there instead (Piece): cells() gives the
    // cells so far, and the same row element goes on with the next call, up to
    // further pieces and its end (Row). A cell element after a piece may not
    // replace a cell handed out in one: one at a column up to theirs is an Error.
    Event next();
    // Reads the rest of the part without parsing it, so that the package
    // checks its CRC at its end; next() yields End afterwards. Throws Error.
    void skip_to_end();
    // Instead of handing out pieces, refuse a row element whose cells hold
    // more than `bytes` of texts and formulas with an Error.
    void refuse_rows_over(size_t bytes);

    bool has_dimension() const { return has_dimension_; }
    uint32_t last_row() const { return last_row_; }
    uint32_t last_column() const { return last_column_; }

    // The current row element.
    uint32_t row_number() const { return row_number_; }
    // The column of its last cell element in file order; 0 without cells.
    // At a piece it is the column of the cell element that follows the piece.
    uint32_t last_element_column() const { return last_element_column_; }
    // At a piece: the last column of its cells.
    uint32_t last_column_handed_out() const { return handed_out_column_; }
    // The shared formulas whose text is held now: those whose range the rows have not passed.
    size_t anchors_held() const { return anchors_.size(); }
    // Its cells up to `length`, ascending by column, a later element replacing
    // an earlier one: at a piece those of the piece, else those since the last piece.
    std::span<RawCell> cells(uint32_t length);

    // The cell's value in cached-value mode, into `out`. Throws Error naming the cell.
    void cached_value(RawCell& cell, CellValue& out);
    // The cell's formula view (absent when none was made), into `out`.
    void formula_value(const RawCell& cell, CellValue& out) const;
    // The cell's value in `mode`, into `out`.
    void value(RawCell& cell, Mode mode, CellValue& out) {
        if (mode == Mode::Formulas && cell.formula != FormulaView::None) formula_value(cell, out);
        else cached_value(cell, out);
    }

    // Called by the XML layer.
    void on_start(std::string_view local, Ns ns, const Attributes& attributes);
    void on_end();
    void on_text(std::string_view text);

private:
    enum class State : uint8_t { Document, SheetData, Row, Cell, Value, Formula, Inline, Done };
    // The cell that stores the text of a shared formula.
    struct Anchor {
        uint32_t row = 0, column = 0;
        uint32_t last_row = 0;  // of the formula's range: the anchor is dropped once the rows pass it
        std::string text;
    };

    void start_parsing();
    void read_to_end();
    void suspend();
    void read_dimension(const Attributes& attributes);
    void begin_row(const Attributes& attributes);
    void begin_cell(const Attributes& attributes);
    void begin_formula(const Attributes& attributes);
    void end_cell();
    void sort_cells();
    void check_long_row(uint32_t column);
    void hand_out_piece();
    void drop_piece();
    [[noreturn]] void cell_out_of_order(uint32_t column) const;
    [[noreturn]] void row_too_long() const;
    void make_formula_view();
    void keep_anchor();
    void drop_passed_anchors();
    static constexpr size_t kMaxTextBytes = 64u << 20;
    void check_text_size(size_t size) const {
        if (size > kMaxTextBytes) text_too_long();
    }
    [[noreturn]] void text_too_long() const;
    [[noreturn]] void cell_error(const RawCell& cell, std::string_view what, std::string_view text) const;

    std::shared_ptr<WorkbookData> workbook_;
    const SheetData& sheet_;
    std::unique_ptr<ByteSource> source_;
    const XmlEngine engine_;
    std::unique_ptr<XmlScanner> scanner_;
    std::unique_ptr<ExpatParser> expat_;  // when it reads the part
    bool started_ = false;
    std::exception_ptr failure_;  // once next() failed, it fails alike
    const bool bounded_;
    const Formulas formulas_;

    State state_ = State::Document;
    int skip_ = 0;  // depth inside an element that is ignored with its content
    bool root_seen_ = false;
    Event event_ = Event::End;

    bool has_dimension_ = false;
    uint32_t last_row_ = 0, last_column_ = 0;

    uint32_t row_number_ = 0;
    uint32_t previous_column_ = 0;
    uint32_t last_element_column_ = 0;
    uint32_t cell_elements_ = 0;
    std::vector<RawCell> cells_;
    std::string arena_;
    size_t piece_bytes_;               // what the cells held make a piece, at the next cell element
    size_t max_row_bytes_ = SIZE_MAX;  // what they may hold at most, where pieces are not handed out
    size_t check_bytes_ = 0;           // what they hold when a cell element checks the two; 0 once a
                                       // piece is out, so that each later one is checked for its order
    bool piece_out_ = false;           // the first piece_cells_ of cells_ are a piece handed out
    size_t piece_cells_ = 0;
    uint32_t handed_out_column_ = 0;   // the last column handed out in a piece of this row element

    RawCell cell_;
    bool keep_cell_ = false;
    bool has_formula_ = false;
    bool shared_formula_ = false;
    FormulaView formula_view_ = FormulaView::Text;
    bool has_shared_index_ = false;
    uint32_t shared_index_ = 0;
    uint32_t shared_last_row_ = 0;
    std::string formula_text_;
    RichText rich_;
    // By shared index; ordered, so that no choice of indices makes a look-up slow.
    std::map<uint32_t, Anchor> anchors_;
    std::set<std::pair<uint32_t, uint32_t>> expiries_;  // (last row, shared index) of each anchor
    size_t anchor_bytes_ = 0;                           // what the anchors hold, as counted against the limit
};

}  // namespace xlsx::detail
