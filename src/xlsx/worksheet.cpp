#include "xlsx/worksheet.h"

#include <algorithm>
#include <charconv>

#include "xlsx/conversions.h"
#include "xlsx/formula.h"
#include "xlsx/held_limit.h"
#include "xlsx/workbook_data.h"
#include "xlsx/worksheet_testing.h"

namespace xlsx::testing_hooks {

std::size_t row_piece_bytes = 16u << 20;
std::size_t paired_row_bytes = 256u << 20;

}  // namespace xlsx::testing_hooks

namespace xlsx::detail {

namespace {

constexpr size_t kQuotedMax = 40;

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out.append(text.substr(0, kQuotedMax));
    if (text.size() > kQuotedMax) out += "...";
    out += '"';
    return out;
}

CellType cell_type(std::string_view t) {
    if (t.size() == 1) {
        switch (t[0]) {
            case 'n': return CellType::Number;
            case 's': return CellType::Shared;
            case 'b': return CellType::Boolean;
            case 'e': return CellType::Error;
            case 'd': return CellType::Date;
            default: return CellType::Other;
        }
    }
    if (t == "str") return CellType::String;
    if (t == "inlineStr") return CellType::Inline;
    return CellType::Other;
}

bool parse_shared_index(std::string_view text, uint32_t& index) {
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, index);
    return error == std::errc() && ptr == end && !text.empty();
}

}  // namespace

SheetReader::SheetReader(const SheetData& sheet, bool bounded, Formulas formulas)
    : SheetReader(sheet, bounded, formulas,
                  std::make_unique<PartStream>(*sheet.workbook->package, sheet.entry, true),
                  XmlEngine::Scanner) {}

SheetReader::SheetReader(const SheetData& sheet, bool bounded, Formulas formulas, std::unique_ptr<ByteSource> source,
                         XmlEngine engine)
    : workbook_(sheet.workbook->shared_from_this()),
      sheet_(sheet),
      source_(std::move(source)),
      engine_(engine),
      bounded_(bounded),
      formulas_(formulas),
      piece_bytes_(testing_hooks::row_piece_bytes) {}

SheetReader::~SheetReader() = default;

void SheetReader::refuse_rows_over(size_t bytes) {
    piece_bytes_ = SIZE_MAX;
    max_row_bytes_ = bytes;
}

SheetReader::Event SheetReader::next() {
    // The parser may still hold inflated bytes of a closed package: use none of them.
    if (!workbook_->package->is_open()) throw Error("workbook is closed");
    if (failure_) std::rethrow_exception(failure_);
    if (state_ == State::Done) return Event::End;
    event_ = Event::End;
    try {
        if (piece_out_) drop_piece();
        if (!started_) start_parsing();
        const ParseStatus status = expat_ ? expat_->parse() : scanner_->run(*this);
        if (status == ParseStatus::Finished) state_ = State::Done;
        if (state_ == State::Done) read_to_end();
    } catch (...) {
        failure_ = std::current_exception();
        throw;
    }
    return event_;
}

void SheetReader::skip_to_end() {
    if (failure_) std::rethrow_exception(failure_);
    if (state_ == State::Done) return;
    state_ = State::Done;
    try {
        read_to_end();
    } catch (...) {
        failure_ = std::current_exception();
        throw;
    }
}

// The package checks a part's CRC only once the part has been read to its
// end. The rows end before that (at the end of sheetData, or at a row beyond
// the used range), so the rest is inflated unparsed: a damaged part fails
// instead of being read as it stands.
void SheetReader::read_to_end() {
    char rest[16 * 1024];
    while (source_->read(rest, sizeof rest) > 0) {
    }
}

// Our scanner reads the part unless it is not in UTF-8; expat then takes over
// with the bytes the scanner has read.
void SheetReader::start_parsing() {
    started_ = true;
    if (engine_ == XmlEngine::Scanner) {
        scanner_ = std::make_unique<XmlScanner>(*source_);
        if (scanner_->begin()) return;
        expat_ = std::make_unique<ExpatParser>(*source_, scanner_->buffered());
        scanner_.reset();
    } else {
        expat_ = std::make_unique<ExpatParser>(*source_);
    }
    expat_->set_handler(*this);
}

void SheetReader::suspend() {
    if (expat_) expat_->suspend();
    else scanner_->suspend();
}

void SheetReader::on_start(std::string_view local, Ns ns, const Attributes& attributes) {
    if (skip_ > 0 || state_ == State::Done) {
        ++skip_;
        return;
    }
    if (ns != Ns::Main && ns != Ns::None) {
        skip_ = 1;
        return;
    }
    switch (state_) {
        case State::Document:
            if (!root_seen_) {
                root_seen_ = true;
                return;
            }
            if (local == "sheetData") {
                state_ = State::SheetData;
                return;
            }
            if (local == "dimension") read_dimension(attributes);
            break;
        case State::SheetData:
            if (local == "row") {
                begin_row(attributes);
                return;
            }
            break;
        case State::Row:
            if (local == "c") {
                begin_cell(attributes);
                return;
            }
            break;
        case State::Cell:
            // The first value, inline text and formula elements are the cell's; later ones are ignored.
            if (local == "v" && keep_cell_ && cell_.type != CellType::Inline && !cell_.has_text) {
                cell_.has_text = true;
                state_ = State::Value;
                return;
            }
            if (local == "is" && keep_cell_ && cell_.type == CellType::Inline && !cell_.has_text) {
                cell_.has_text = true;
                rich_.begin(arena_);
                state_ = State::Inline;
                return;
            }
            if (local == "f" && formulas_ != Formulas::None && !has_formula_) {
                begin_formula(attributes);
                return;
            }
            break;
        case State::Inline:
            rich_.on_start(local, true);
            return;
        default:
            break;
    }
    skip_ = 1;
}

void SheetReader::on_end() {
    if (skip_ > 0) {
        --skip_;
        return;
    }
    switch (state_) {
        case State::SheetData:
            // Nothing after the rows matters.
            state_ = State::Done;
            event_ = Event::End;
            suspend();
            break;
        case State::Row:
            if (arena_.size() > max_row_bytes_) row_too_long();
            state_ = State::SheetData;
            event_ = Event::Row;
            suspend();
            break;
        case State::Cell:
            end_cell();
            state_ = State::Row;
            break;
        case State::Value:
            cell_.text_size = arena_.size() - cell_.text_begin;
            state_ = State::Cell;
            break;
        case State::Formula:
            state_ = State::Cell;
            break;
        case State::Inline:
            if (!rich_.on_end()) {
                cell_.text_size = arena_.size() - cell_.text_begin;
                state_ = State::Cell;
            }
            break;
        default:
            break;
    }
}

void SheetReader::on_text(std::string_view text) {
    if (skip_ > 0) return;
    switch (state_) {
        case State::Value:
            arena_.append(text);
            check_text_size(arena_.size() - cell_.text_begin);
            break;
        case State::Formula:
            formula_text_.append(text);
            check_text_size(formula_text_.size());
            break;
        case State::Inline:
            if (rich_.on_text(text)) check_text_size(arena_.size() - cell_.text_begin + rich_.held_back());
            break;
        default:
            break;
    }
}

void SheetReader::text_too_long() const {
    std::string where;
    append_cell_reference(cell_.column, row_number_, where);
    throw Error("text longer than 64 MiB in " + sheet_.entry.name + ", cell " + where);
}

void SheetReader::read_dimension(const Attributes& attributes) {
    const auto ref = attributes.find("ref");
    if (!ref || ref->empty()) return;
    if (!parse_range_end(*ref, last_column_, last_row_))
        throw Error("invalid used range " + quoted(*ref) + " in " + sheet_.entry.name);
    has_dimension_ = true;
}

void SheetReader::begin_row(const Attributes& attributes) {
    const auto r = attributes.find("r");
    uint32_t number = row_number_ + 1;
    if (r) {
        if (!parse_row_number(*r, number))
            throw Error("invalid row number " + quoted(*r) + " in " + sheet_.entry.name);
    } else if (number > kMaxRow) {
        throw Error("row after row " + std::to_string(kMaxRow) + " in " + sheet_.entry.name);
    }
    row_number_ = number;
    drop_passed_anchors();
    if (bounded_ && has_dimension_ && number > last_row_) {
        state_ = State::Done;
        event_ = Event::Beyond;
        suspend();
        return;
    }
    cells_.clear();
    arena_.clear();
    previous_column_ = 0;
    last_element_column_ = 0;
    handed_out_column_ = 0;
    check_bytes_ = std::min(piece_bytes_, max_row_bytes_);
    cell_elements_ = 0;
    state_ = State::Row;
}

void SheetReader::begin_cell(const Attributes& attributes) {
    if (++cell_elements_ > kMaxColumn)
        throw Error("row " + std::to_string(row_number_) + " of " + sheet_.entry.name + " has more than " +
                    std::to_string(kMaxColumn) + " cells");
    const std::string_view* ref = nullptr;
    const std::string_view* type = nullptr;
    const std::string_view* style = nullptr;
    for (const Attribute& attribute : attributes.list()) {
        if (attribute.name.size() != 1) continue;
        switch (attribute.name[0]) {
            case 'r': ref = &attribute.value; break;
            case 't': type = &attribute.value; break;
            case 's': style = &attribute.value; break;
            default: break;
        }
    }
    uint32_t column = previous_column_ + 1;
    if (ref) {
        uint32_t ignored_row;
        if (!parse_cell_reference(*ref, column, ignored_row))
            throw Error("invalid cell reference " + quoted(*ref) + " in " + sheet_.entry.name + ", row " +
                        std::to_string(row_number_));
    } else if (column > kMaxColumn) {
        throw Error("cell after column XFD in " + sheet_.entry.name + ", row " + std::to_string(row_number_));
    }
    previous_column_ = column;
    last_element_column_ = column;
    if (arena_.size() >= check_bytes_) check_long_row(column);

    cell_ = RawCell{};
    cell_.column = column;
    cell_.type = type ? cell_type(*type) : CellType::Number;
    if (cell_.type == CellType::Number) cell_.format = workbook_->styles->of(style ? *style : "0");
    cell_.text_begin = arena_.size();
    keep_cell_ = !(bounded_ && has_dimension_ && column > last_column_);
    has_formula_ = false;
    state_ = State::Cell;
}

void SheetReader::begin_formula(const Attributes& attributes) {
    has_formula_ = true;
    formula_text_.clear();
    const auto t = attributes.find("t");
    shared_formula_ = t == "shared";
    formula_view_ = t == "array" ? FormulaView::Array : t == "dataTable" ? FormulaView::DataTable : FormulaView::Text;
    const auto si = attributes.find("si");
    has_shared_index_ = shared_formula_ && si && parse_shared_index(*si, shared_index_);
    // The range's last row; an anchor without a readable range is kept to the end of the sheet.
    shared_last_row_ = UINT32_MAX;
    uint32_t last_column, last_row;
    if (const auto ref = attributes.find("ref"); shared_formula_ && ref && parse_range_end(*ref, last_column, last_row))
        shared_last_row_ = std::max(last_row, row_number_);
    state_ = State::Formula;
}

void SheetReader::end_cell() {
    if (has_formula_) make_formula_view();
    if (keep_cell_) cells_.push_back(cell_);
}

// At a cell element, once the cells held have reached a bound or a piece of
// the row is out.
void SheetReader::check_long_row(uint32_t column) {
    if (arena_.size() > max_row_bytes_) row_too_long();
    if (arena_.size() >= piece_bytes_) hand_out_piece();
    if (column <= handed_out_column_) cell_out_of_order(column);
}

// The cells held so far, a piece's worth, go to the cursor, and the reading
// stops until it has taken them. The cell element that begins now comes after
// them; a later one that would replace one of them is refused.
void SheetReader::hand_out_piece() {
    if (cells_.empty()) return;
    sort_cells();
    piece_out_ = true;
    piece_cells_ = cells_.size();
    handed_out_column_ = cells_.back().column;
    check_bytes_ = 0;  // every later cell element is checked against it
    event_ = Event::Piece;
    suspend();
}

// The cursor has taken the piece: what it held goes. Parsing stopped at the
// start of a cell element, so all the texts held are the piece's; only an
// empty element may have ended since, its cell (without text) after the piece's.
void SheetReader::drop_piece() {
    piece_out_ = false;
    cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(piece_cells_));
    arena_.clear();
    for (RawCell& cell : cells_) cell.text_begin = 0;
    cell_.text_begin = 0;
}

void SheetReader::cell_out_of_order(uint32_t column) const {
    std::string where;
    append_cell_reference(column, row_number_, where);
    throw Error("cell " + where + " out of order in row " + std::to_string(row_number_) + " of " +
                sheet_.entry.name + ", a row too long to hold whole");
}

void SheetReader::row_too_long() const {
    throw Error("row " + std::to_string(row_number_) + " of " + sheet_.entry.name + " holds more than " +
                mib_text(max_row_bytes_) + " of text");
}

void SheetReader::make_formula_view() {
    const bool anchor_text = shared_formula_ && !formula_text_.empty();
    if (anchor_text && has_shared_index_) keep_anchor();
    const bool no_value = cell_.type == CellType::Inline ? !cell_.has_text : cell_.text_size == 0;
    if (!keep_cell_ || (formulas_ == Formulas::IfNoValue && !no_value)) return;
    cell_.formula_begin = arena_.size();
    cell_.formula = formula_view_;
    if (formula_view_ != FormulaView::Text) {
        arena_.append(formula_text_);
    } else {
        arena_ += '=';
        if (shared_formula_ && !anchor_text) {
            const auto it = has_shared_index_ ? anchors_.find(shared_index_) : anchors_.end();
            if (it != anchors_.end()) {
                const Anchor& anchor = it->second;
                translate_formula(anchor.text, int64_t{row_number_} - anchor.row,
                                  int64_t{cell_.column} - anchor.column, arena_);
            }
        } else {
            arena_.append(formula_text_);
        }
    }
    cell_.formula_size = arena_.size() - cell_.formula_begin;
}

// Each anchor costs its text and about this much besides, as counted against the limit.
constexpr size_t kAnchorOverhead = 128;
constexpr size_t kMaxAnchorBytes = 64u << 20;

// The cell's formula becomes the text of its shared index, until the rows pass its range.
void SheetReader::keep_anchor() {
    auto [it, added] = anchors_.try_emplace(shared_index_);
    Anchor& anchor = it->second;
    if (!added) {
        expiries_.erase({anchor.last_row, shared_index_});
        anchor_bytes_ -= anchor.text.size() + kAnchorOverhead;
    }
    anchor.row = row_number_;
    anchor.column = cell_.column;
    anchor.last_row = shared_last_row_;
    anchor.text = formula_text_;
    expiries_.insert({anchor.last_row, shared_index_});
    anchor_bytes_ += anchor.text.size() + kAnchorOverhead;
    if (anchor_bytes_ > kMaxAnchorBytes) {
        std::string where;
        append_cell_reference(cell_.column, row_number_, where);
        throw Error("shared formulas in use at once hold more than 64 MiB in " + sheet_.entry.name + ", cell " +
                    where);
    }
}

// A shared formula applies only inside its range: past its last row nobody asks for it.
void SheetReader::drop_passed_anchors() {
    while (!expiries_.empty() && expiries_.begin()->first < row_number_) {
        const auto it = anchors_.find(expiries_.begin()->second);
        anchor_bytes_ -= it->second.text.size() + kAnchorOverhead;
        anchors_.erase(it);
        expiries_.erase(expiries_.begin());
    }
}

std::span<RawCell> SheetReader::cells(uint32_t length) {
    if (!piece_out_) sort_cells();
    const auto first = cells_.begin();
    const auto last = piece_out_ ? first + static_cast<std::ptrdiff_t>(piece_cells_) : cells_.end();
    const auto end =
        std::upper_bound(first, last, length, [](uint32_t l, const RawCell& c) { return l < c.column; });
    return {cells_.data(), static_cast<size_t>(end - first)};
}

void SheetReader::sort_cells() {
    const auto by_column = [](const RawCell& a, const RawCell& b) { return a.column < b.column; };
    const bool ascending = std::adjacent_find(cells_.begin(), cells_.end(), [](const RawCell& a, const RawCell& b) {
                               return a.column >= b.column;
                           }) == cells_.end();
    if (!ascending) {
        std::stable_sort(cells_.begin(), cells_.end(), by_column);
        // Of the elements at one column the last one stands.
        auto out = cells_.begin();
        for (auto it = cells_.begin(); it != cells_.end(); ++it) {
            if (std::next(it) != cells_.end() && std::next(it)->column == it->column) continue;
            *out++ = *it;
        }
        cells_.erase(out, cells_.end());
    }
}

void SheetReader::cell_error(const RawCell& cell, std::string_view what, std::string_view text) const {
    std::string where;
    append_cell_reference(cell.column, row_number_, where);
    throw Error(std::string(what) + " " + quoted(text) + " in " + sheet_.entry.name + ", cell " + where);
}

// Values are made in place in `out`: a value built elsewhere and copied costs
// a stall in the copy for each cell.
void SheetReader::cached_value(RawCell& cell, CellValue& out) {
    out = std::monostate{};
    if (!cell.has_text) return;
    char* begin = arena_.data() + cell.text_begin;
    const std::string_view text(begin, cell.text_size);
    if (cell.type == CellType::Inline) {
        out = Text{text};
        return;
    }
    if (text.empty()) return;
    switch (cell.type) {
        case CellType::Number: {
            const Number number = parse_number(text);
            if (number.kind == Number::Kind::Invalid) cell_error(cell, "number does not parse:", text);
            if (cell.format != NumberFormat::Plain) {
                const double v = number.kind == Number::Kind::Real ? number.real : integer_to_double(number);
                if (cell.format == NumberFormat::Duration) serial_to_duration(v, out);
                else serial_to_datetime(v, workbook_->date1904, out);
            } else if (number.kind == Number::Kind::Real) {
                out = number.real;
            } else if (!number.negative) {
                out = Integer{number.digits};
            } else {
                // The canonical form is never longer than the stored text: write it in place.
                char* digits = const_cast<char*>(number.digits.data());
                digits[-1] = '-';
                out = Integer{std::string_view(digits - 1, number.digits.size() + 1)};
            }
            return;
        }
        case CellType::Shared: {
            const Number number = parse_number(text);
            const auto& table = *workbook_->shared_strings;
            if (number.kind != Number::Kind::Integer || number.negative)
                cell_error(cell, "shared text index is not a non-negative integer:", text);
            size_t index = 0;
            const auto [end, error] =
                std::from_chars(number.digits.data(), number.digits.data() + number.digits.size(), index);
            (void)end;
            if (error != std::errc() || index >= table.size())
                cell_error(cell, "shared text index out of range (" + std::to_string(table.size()) + " entries):",
                           text);
            out = Text{table[index]};
            return;
        }
        case CellType::Boolean: {
            const Number number = parse_number(text);
            if (number.kind != Number::Kind::Integer) cell_error(cell, "boolean is not an integer:", text);
            out = number.digits != "0";
            return;
        }
        case CellType::Date:
            if (!parse_iso8601(text, out)) cell_error(cell, "bad ISO 8601 date:", text);
            return;
        default:
            out = Text{text};
            return;
    }
}

void SheetReader::formula_value(const RawCell& cell, CellValue& out) const {
    const std::string_view text(arena_.data() + cell.formula_begin, cell.formula_size);
    switch (cell.formula) {
        case FormulaView::None: out = std::monostate{}; return;
        case FormulaView::Text: out = Text{text}; return;
        case FormulaView::Array: out = FormulaObject{FormulaKind::Array, text}; return;
        case FormulaView::DataTable: out = FormulaObject{FormulaKind::DataTable, text}; return;
    }
}

// The row iteration of a sheet, and the pairing with its formula sheet.
class CursorImpl {
public:
    CursorImpl(const Sheet& value_sheet, const Sheet* formula_sheet);
    bool next();
    void finish();

    uint32_t row = 0;
    uint32_t length = 0;
    bool continues = false;  // the row goes on in the next piece
    std::vector<Cell> cells;

private:
    struct FormulaSource {
        std::unique_ptr<SheetReader> reader;
        Mode mode;
        uint32_t last = 0;  // the last row number taken from it
        bool pending = false;
        bool ended = false;
    };

    bool advance();
    void take(SheetReader::Event event);
    void decode_row(std::span<RawCell> raw);
    void find_formula_row();
    void merge_formula_row(uint32_t last_column);

    std::unique_ptr<SheetReader> reader_;
    Mode mode_;
    bool single_pass_formulas_ = false;  // the reader makes the formula views of the paired sheet
    std::unique_ptr<FormulaSource> formula_;  // two-pass pairing
    std::span<RawCell> formula_cells_;        // of the formula sheet's current row, held whole
    size_t formula_next_ = 0;                 // the first of them not merged yet
    bool pending_ = false;
    SheetReader::Event pending_event_ = SheetReader::Event::Row;
    bool done_ = false;
    uint32_t fill_to_ = 0;  // after a row beyond the used range: rows still to yield empty
    std::vector<Cell> merged_;
};

namespace {

const SheetData& open_sheet(const Sheet& sheet) {
    const SheetData& data = sheet.data();
    if (!data.workbook->package || !data.workbook->package->is_open()) throw Error("workbook is closed");
    if (data.part_missing)
        throw Error("part " + data.part_name + " of sheet \"" + data.title + "\" is not in the package");
    return data;
}

}  // namespace

CursorImpl::CursorImpl(const Sheet& value_sheet, const Sheet* formula_sheet) {
    const SheetData& value = open_sheet(value_sheet);
    mode_ = value.workbook->mode;
    Formulas formulas = mode_ == Mode::Formulas ? Formulas::All : Formulas::None;
    if (formula_sheet) {
        const SheetData& formula = open_sheet(*formula_sheet);
        const Mode formula_mode = formula.workbook->mode;
        // A formula view matters only where the value sheet has no value.
        if (mode_ == Mode::CachedValues && formula_mode == Mode::Formulas) {
            if (same_content(value.entry, formula.entry)) {
                single_pass_formulas_ = true;
                formulas = Formulas::IfNoValue;
            } else {
                formula_ = std::make_unique<FormulaSource>();
                formula_->reader = std::make_unique<SheetReader>(formula, false, Formulas::All);
                // Its row is merged into each piece of the value row: it is held whole, within a bound.
                formula_->reader->refuse_rows_over(testing_hooks::paired_row_bytes);
                formula_->mode = formula_mode;
            }
        }
    }
    reader_ = std::make_unique<SheetReader>(value, true, formulas);
}

bool CursorImpl::next() {
    cells.clear();
    const bool first_piece = !continues;
    if (!advance()) {
        length = 0;
        continues = false;
        // The value sheet's reader has read its part to the end; the formula
        // sheet's may have stopped at the value sheet's last row.
        if (formula_) formula_->reader->skip_to_end();
        return false;
    }
    if (formula_ && length > 0) {
        if (first_piece) find_formula_row();
        merge_formula_row(continues ? reader_->last_column_handed_out() : length);
    }
    return true;
}

void CursorImpl::finish() {
    cells.clear();
    length = 0;
    continues = false;
    done_ = true;
    reader_->skip_to_end();
    if (formula_) formula_->reader->skip_to_end();
}

bool CursorImpl::advance() {
    if (done_) return false;
    if (continues) {
        // The row element goes on: its next piece, or its end (a part that ends
        // inside it is refused by the parser).
        const SheetReader::Event event = reader_->next();
        if (event != SheetReader::Event::Piece && event != SheetReader::Event::Row) {
            done_ = true;
            return false;
        }
        take(event);
        return true;
    }
    for (;;) {
        if (fill_to_ != 0) {
            if (row >= fill_to_) {
                done_ = true;
                return false;
            }
            ++row;
            length = reader_->last_column();
            return true;
        }
        if (!pending_) {
            const SheetReader::Event event = reader_->next();
            if (event == SheetReader::Event::End) {
                done_ = true;
                return false;
            }
            if (event == SheetReader::Event::Beyond) {
                fill_to_ = reader_->last_row();
                continue;
            }
            if (reader_->row_number() <= row) continue;  // out of order: skipped with its cells, piece by piece
            pending_ = true;
            pending_event_ = event;
        }
        if (reader_->row_number() > row + 1) {
            ++row;
            length = reader_->has_dimension() ? reader_->last_column() : 0;
            return true;
        }
        pending_ = false;
        row = reader_->row_number();
        take(pending_event_);
        return true;
    }
}

// The cells of the piece or the end of the row element that the reader has
// stopped at. Without a dimension the row is as long as its last cell
// element's column, which at a piece is past every cell handed out.
void CursorImpl::take(SheetReader::Event event) {
    continues = event == SheetReader::Event::Piece;
    length = reader_->has_dimension() ? reader_->last_column() : reader_->last_element_column();
    decode_row(reader_->cells(length));
}

void CursorImpl::decode_row(std::span<RawCell> raw_cells) {
    for (RawCell& raw : raw_cells) {
        Cell& cell = cells.emplace_back();
        cell.column = raw.column;
        reader_->value(raw, mode_, cell.value);
        if (single_pass_formulas_ && is_absent(cell.value)) reader_->formula_value(raw, cell.formula);
        if (is_absent(cell.value) && is_absent(cell.formula)) cells.pop_back();
    }
}

// Reads the formula sheet up to the current row; its cells are merged into
// the row's pieces as they come.
void CursorImpl::find_formula_row() {
    FormulaSource& source = *formula_;
    SheetReader& reader = *source.reader;
    while (!source.ended && (!source.pending || source.last < row)) {
        source.pending = false;
        if (reader.next() != SheetReader::Event::Row) {
            source.ended = true;
            break;
        }
        if (reader.row_number() <= source.last) continue;
        source.last = reader.row_number();
        source.pending = true;
    }
    formula_cells_ = {};
    formula_next_ = 0;
    if (!source.pending || source.last != row) return;
    source.pending = false;
    formula_cells_ = reader.cells(UINT32_MAX);
}

// Adds to the cells the formula sheet's cells up to `last_column` that the
// value sheet has not.
void CursorImpl::merge_formula_row(uint32_t last_column) {
    if (formula_next_ == formula_cells_.size()) return;
    merged_.clear();
    auto value_cell = cells.begin();
    for (; formula_next_ < formula_cells_.size() && formula_cells_[formula_next_].column <= last_column;
         ++formula_next_) {
        RawCell& raw = formula_cells_[formula_next_];
        while (value_cell != cells.end() && value_cell->column < raw.column) merged_.push_back(*value_cell++);
        if (value_cell != cells.end() && value_cell->column == raw.column) continue;
        Cell& cell = merged_.emplace_back();
        cell.column = raw.column;
        formula_->reader->value(raw, formula_->mode, cell.formula);
        if (is_absent(cell.formula)) merged_.pop_back();
    }
    merged_.insert(merged_.end(), value_cell, cells.end());
    cells.swap(merged_);
}

}  // namespace xlsx::detail

namespace xlsx {

RowCursor::RowCursor(const Sheet& sheet) : impl_(std::make_unique<detail::CursorImpl>(sheet, nullptr)) {}

RowCursor::RowCursor(const Sheet& value_sheet, const Sheet* formula_sheet)
    : impl_(std::make_unique<detail::CursorImpl>(value_sheet, formula_sheet)) {}

RowCursor::~RowCursor() = default;
RowCursor::RowCursor(RowCursor&&) noexcept = default;
RowCursor& RowCursor::operator=(RowCursor&&) noexcept = default;

bool RowCursor::next() { return impl_->next(); }
uint32_t RowCursor::row() const { return impl_->row; }
uint32_t RowCursor::length() const { return impl_->length; }
bool RowCursor::continues() const { return impl_->continues; }
std::span<const Cell> RowCursor::cells() const { return impl_->cells; }
void RowCursor::finish() { impl_->finish(); }

}  // namespace xlsx
