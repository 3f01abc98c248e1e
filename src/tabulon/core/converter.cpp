#include "tabulon/core/converter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <unicode/ustring.h>

#include "tabulon/core/converter_testing.h"
#include "tabulon/core/csv_output.h"
#include "tabulon/core/encoding.h"
#include "tabulon/core/fs_probe.h"
#include "tabulon/core/naming.h"
#include "tabulon/error_codes.h"
#include "tabulon/errors.h"
#include "xlsx/ascii.h"

namespace tabulon::core {


// ---- Cell text ---------------------------------------------------------------

namespace {

// Appends `value` in decimal, zero-padded to at least `width` digits.
void append_padded(std::string& out, int64_t value, int width) {
    if (value < 0) out += '-';
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const int length = static_cast<int>(end - digits);
    if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, end);
}

void append_date(std::string& out, int32_t year, unsigned month, unsigned day) {
    append_padded(out, year, 4);
    out += '-';
    append_padded(out, month, 2);
    out += '-';
    append_padded(out, day, 2);
}

// hh:mm:ss (the hour zero-padded to `hour_width` digits), then ".ffffff"
// when there are microseconds.
void append_clock(std::string& out, int64_t hour, int hour_width, unsigned minute,
                  unsigned second, uint32_t microsecond) {
    append_padded(out, hour, hour_width);
    out += ':';
    append_padded(out, minute, 2);
    out += ':';
    append_padded(out, second, 2);
    if (microsecond != 0) {
        out += '.';
        append_padded(out, microsecond, 6);
    }
}

int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// "[d day(s), ]h:mm:ss[.ffffff]" with d whole days of any sign and the rest
// within one day.
void append_duration(std::string& out, const xlsx::Duration& d) {
    const int64_t micro_carry = floor_div(d.microseconds, 1'000'000);
    const int64_t microseconds = d.microseconds - micro_carry * 1'000'000;
    const int64_t seconds_total = d.seconds + micro_carry;
    const int64_t day_carry = floor_div(seconds_total, 86'400);
    const int64_t seconds = seconds_total - day_carry * 86'400;
    const int64_t days = d.days + day_carry;
    if (days != 0) {
        append_padded(out, days, 1);
        out += (days == 1 || days == -1) ? " day, " : " days, ";
    }
    append_clock(out, seconds / 3600, 1, static_cast<unsigned>(seconds / 60 % 60),
                 static_cast<unsigned>(seconds % 60), static_cast<uint32_t>(microseconds));
}

// The shortest digits that read back as `v`, laid out in plain notation when
// the decimal exponent allows, else in exponent notation.
void append_double(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    // Scientific form of the shortest round-trip digits: [-]d[.ddd]e(+|-)xx.
    char sci[32];
    const char* const sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[24];
    int n = 0;
    for (; p < sci_end && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    ++p;  // 'e'
    const bool negative_exponent = *p == '-';
    ++p;  // sign
    int exponent10 = 0;
    std::from_chars(p, sci_end, exponent10);
    if (negative_exponent) exponent10 = -exponent10;
    // The value is 0.d1...dn times ten to the power e.
    const int e = exponent10 + 1;
    if (e > -4 && e <= 16) {
        if (e <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-e), '0');
            out.append(digits, static_cast<std::size_t>(n));
        } else if (e >= n) {
            out.append(digits, static_cast<std::size_t>(n));
            out.append(static_cast<std::size_t>(e - n), '0');
            out += ".0";
        } else {
            out.append(digits, static_cast<std::size_t>(e));
            out += '.';
            out.append(digits + e, static_cast<std::size_t>(n - e));
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    out += exponent10 < 0 ? '-' : '+';
    append_padded(out, std::abs(exponent10), 2);
}

}  // namespace

void append_formatted_cell(std::string& out, const xlsx::CellValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, xlsx::DateTime>) {
                append_date(out, v.year, v.month, v.day);
                out += ' ';
                append_clock(out, v.hour, 2, v.minute, v.second, 0);  // fraction dropped
            } else if constexpr (std::is_same_v<T, xlsx::Date>) {
                append_date(out, v.year, v.month, v.day);
            } else if constexpr (std::is_same_v<T, xlsx::Text>) {
                out += v.text;
            } else if constexpr (std::is_same_v<T, xlsx::Integer>) {
                out += v.digits;
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, double>) {
                append_double(out, v);
            } else if constexpr (std::is_same_v<T, xlsx::TimeOfDay>) {
                append_clock(out, v.hour, 2, v.minute, v.second, v.microsecond);
            } else if constexpr (std::is_same_v<T, xlsx::Duration>) {
                append_duration(out, v);
            } else if constexpr (std::is_same_v<T, xlsx::FormulaObject>) {
                // Not written by the CSV writer (it takes only formula texts);
                // shown as the formula it stands for.
                out += '=';
                out += v.text;
            } else {
                static_assert(!sizeof(T), "every kind of cell value has a text form");
            }
        },
        value);
}

std::string _format_cell(const xlsx::CellValue& value) {
    std::string out;
    append_formatted_cell(out, value);
    return out;
}

// ---- CSV writing -------------------------------------------------------------

namespace {

// The content of one position of a paired cursor: the cached value, or in
// its absence the formula sheet's text when that is a formula ("=" first);
// otherwise nothing.
const xlsx::CellValue* field_value(const xlsx::Cell& cell) {
    if (_is_non_empty(cell.value)) return &cell.value;
    if (const auto* text = std::get_if<xlsx::Text>(&cell.formula);
        text && !text->text.empty() && text->text.front() == '=')
        return &cell.formula;
    return nullptr;
}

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
// for rows asked in ascending order, each row read once.
class RowFeed {
public:
    RowFeed(const xlsx::Sheet& value_ws, const xlsx::Sheet* formula_ws)
        : cursor_(value_ws, formula_ws) {}

    std::span<const xlsx::Cell> cells(int64_t row) {
        while (!ended_ && (!positioned_ || cursor_.row() < row)) {
            if (cursor_.next()) positioned_ = true;
            else ended_ = true;
        }
        if (ended_ || cursor_.row() != row) return {};
        return cursor_.cells();
    }

private:
    xlsx::RowCursor cursor_;
    bool positioned_ = false;
    bool ended_ = false;
};

// Writes one record: a field for each column of the block, from the cells of
// its row.
void write_record(BlockFile& file, std::span<const xlsx::Cell> cells, const SheetPlan& plan,
                  TextEncoding encoding) {
    std::size_t next = 0;
    for (int64_t col = plan.min_col; col <= plan.max_col; ++col) {
        while (next < cells.size() && cells[next].column < col) ++next;
        const xlsx::CellValue* value =
            (next < cells.size() && cells[next].column == col) ? field_value(cells[next]) : nullptr;
        if (col != plan.min_col) file.buffer() += ',';
        write_field(file, value, encoding);
    }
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
            write_record(file, rows.cells(row), plan, encoding);
        } catch (...) {
            file.drop_unfinished_record();
            throw;
        }
        file.end_record();
        pending_bom = {};
    }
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

namespace testing_hooks {
OpenWorkbookFn open_workbook = &xlsx::Workbook::open;
}  // namespace testing_hooks

// ---- Folder and workbook conversion -------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// Progress lines of a run, in one place.
constexpr std::string_view kNoWorkbooks = "対象のExcelファイル（.xlsx/.xlsm）が見つかりません。";
constexpr std::string_view kFileCount = "対象ファイル数: ";
constexpr std::string_view kCancelAccepted = "キャンセル要求を受け付けました。";
constexpr std::string_view kStart = "] 開始: ";
constexpr std::string_view kTotalsProcessed = "完了: 処理ファイル ";
constexpr std::string_view kTotalsSheets = ", 出力シート ";
constexpr std::string_view kTotalsSkipped = ", スキップファイル ";
constexpr std::string_view kTotalsErrors = ", エラー ";
constexpr std::string_view kSkip = "  SKIP ";
constexpr std::string_view kInfoNoFormulaBook = "  INFO 数式参照用ブックを開けません: ";
constexpr std::string_view kSkipHidden = "  SKIP 非表示シート: ";
constexpr std::string_view kSkipEmpty = "  SKIP 空シート: ";
constexpr std::string_view kNothingToExport = "  出力対象シートなし";
constexpr std::string_view kWritten = "  出力: ";
constexpr std::string_view kError = "  ERROR ";

std::string cat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    out.reserve(size);
    for (auto piece : pieces) out += piece;
    return out;
}

std::string decimal(long long n) { return std::to_string(n); }

// The text of a caught error as the component that raised it words it.
std::string error_text(const std::exception& e) { return e.what(); }

// The file name of a path: its last component, extension included.
std::string file_name(const fs::path& path) { return path.filename().string(); }

// The stem of a workbook's file name: the name without the text from its last ".".
std::string base_name_of(const fs::path& excel_path) {
    const std::string name = file_name(excel_path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The suffix of a file name: from its last dot, provided that dot is neither
// the first nor the last character of the name.
std::string_view suffix_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

bool has_supported_suffix(std::string_view name) {
    // Both supported suffixes are ASCII, so ASCII case folding decides exactly.
    return SUPPORTED_EXTENSIONS.count(xlsx::ascii::lower(suffix_of(name))) > 0;
}

// Sort key of a file name: its full Unicode lower-case mapping, as UTF-8, so
// that comparing keys byte by byte compares them by code point.
std::string sort_key(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> utf16(name.size() + 1);
    int32_t len16 = 0;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &len16, name.data(),
                         static_cast<int32_t>(name.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return name;
    std::vector<UChar> lower(static_cast<size_t>(len16) * 3 + 1);
    status = U_ZERO_ERROR;
    const int32_t len_lower = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                           utf16.data(), len16, "", &status);
    if (U_FAILURE(status)) return name;
    std::string key(static_cast<size_t>(len_lower) * 3 + 1, '\0');
    int32_t len8 = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(key.data(), static_cast<int32_t>(key.size()), &len8, lower.data(), len_lower, &status);
    if (U_FAILURE(status)) return name;
    key.resize(static_cast<size_t>(len8));
    return key;
}

struct FoundWorkbook {
    std::string key;
    fs::path path;
};

// The workbooks directly inside input_dir, in the run's order.
std::vector<fs::path> list_workbooks(const fs::path& input_dir) {
    std::vector<FoundWorkbook> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(input_dir)) {
        const std::string name = file_name(entry.path());
        const fs::path path = input_dir / name;
        if (!path_is_regular_file(path)) continue;
        if (!has_supported_suffix(name)) continue;
        found.push_back({sort_key(name), path});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundWorkbook& a, const FoundWorkbook& b) { return a.key < b.key; });
    std::vector<fs::path> paths;
    paths.reserve(found.size());
    for (auto& workbook : found) paths.push_back(std::move(workbook.path));
    return paths;
}

// The formula workbook's worksheet of the value sheet's title, when it has
// one. A broken workbook may repeat a title: of such worksheets, the one at
// the value sheet's place among them (both opens read the same file).
const xlsx::Sheet* formula_sheet_for(const xlsx::Workbook* wb_formula, const xlsx::Sheet& value_ws) {
    if (!wb_formula) return nullptr;
    const std::string& title = value_ws.title();
    size_t earlier = 0;
    for (const xlsx::Sheet& sheet : value_ws.workbook().worksheets()) {
        if (&sheet == &value_ws) break;
        if (sheet.title() == title) ++earlier;
    }
    for (const xlsx::Sheet& sheet : wb_formula->worksheets())
        if (sheet.title() == title && earlier-- == 0) return &sheet;
    return nullptr;
}

void plan_and_write(const fs::path& excel_path, const ConversionOptions& options,
                    ConversionSummary& summary, const LogFn& log, const CancelFn& is_cancelled,
                    const xlsx::Workbook& wb_value, const xlsx::Workbook* wb_formula) {
    std::vector<SheetPlan> plans;
    // The sheets of each plan, value and formula: a title may repeat, so they
    // are not found again by title.
    std::vector<std::pair<const xlsx::Sheet*, const xlsx::Sheet*>> planned_sheets;
    for (const xlsx::Sheet& sheet : wb_value.worksheets()) {
        if (is_cancelled()) throw ConversionCancelled();
        if (sheet.state() != "visible") {
            ++summary.sheets_skipped_hidden;
            log(cat({kSkipHidden, sheet.title()}));
            continue;
        }
        const xlsx::Sheet* formula_ws = formula_sheet_for(wb_formula, sheet);
        const std::optional<Bounds> bounds = _detect_bounds(sheet, formula_ws, is_cancelled);
        if (!bounds) {
            ++summary.sheets_skipped_empty;
            log(cat({kSkipEmpty, sheet.title()}));
            continue;
        }
        const auto [min_row, min_col, max_row, max_col] = *bounds;
        plans.push_back(SheetPlan{sheet.title(), min_row, min_col, max_row, max_col});
        planned_sheets.emplace_back(&sheet, formula_ws);
    }

    if (plans.empty()) {
        ++summary.files_skipped;
        log(std::string(kNothingToExport));
        return;
    }

    const bool multi_sheet = plans.size() > 1;
    const std::string base_name = base_name_of(excel_path);
    for (size_t i = 0; i < plans.size(); ++i) {
        const SheetPlan& plan = plans[i];
        if (is_cancelled()) throw ConversionCancelled();
        const auto [value_ws, formula_ws] = planned_sheets[i];
        const std::string stem =
            multi_sheet ? cat({base_name, "_", sanitize_sheet_name(plan.sheet_name)}) : base_name;
        const fs::path output_path = resolve_collision(options.output_dir, stem);
        _write_sheet_csv(output_path, *value_ws, formula_ws, plan, options.encoding);
        ++summary.sheets_written;
        summary.output_files.push_back(output_path);
        const int rows = plan.max_row - plan.min_row + 1;
        const int cols = plan.max_col - plan.min_col + 1;
        log(cat({kWritten, file_name(output_path), " (範囲 ", decimal(rows), "x", decimal(cols), ")"}));
    }
    ++summary.files_processed;
}

}  // namespace

bool _is_non_empty(const xlsx::CellValue& value) { return !xlsx::is_absent(value); }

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
            if (!field_value(cell)) continue;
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

void _convert_workbook(const fs::path& excel_path, const ConversionOptions& options,
                       ConversionSummary& summary, const LogFn& log, const CancelFn& is_cancelled) {
    const std::string name = file_name(excel_path);

    std::unique_ptr<xlsx::Workbook> wb_value;
    try {
        wb_value = testing_hooks::open_workbook(excel_path, xlsx::Mode::CachedValues);
    } catch (const std::exception& e) {
        const ToviUserError record(
            error_codes::message_with(error_codes::WORKBOOK_LOAD_FAILED, name),
            error_codes::settings(error_codes::WORKBOOK_LOAD_FAILED));
        ++summary.files_skipped;
        ++summary.errors;
        log(cat({kSkip, record.message, " (", error_text(e), ")"}));
        return;
    }

    std::unique_ptr<xlsx::Workbook> wb_formula;
    try {
        wb_formula = testing_hooks::open_workbook(excel_path, xlsx::Mode::Formulas);
    } catch (const std::exception& e) {
        log(cat({kInfoNoFormulaBook, name, " (", error_text(e), ")"}));
    }

    const auto clean_up = [&] {
        wb_value->close();
        if (wb_formula) wb_formula->close();
    };
    try {
        try {
            plan_and_write(excel_path, options, summary, log, is_cancelled, *wb_value, wb_formula.get());
        } catch (const ConversionCancelled&) {
            throw;
        } catch (const ToviSystemError& e) {
            ++summary.errors;
            log(cat({kError, e.message}));
        } catch (const std::exception& e) {
            const ToviSystemError record(
                error_codes::message_with(error_codes::WORKBOOK_PROCESS_FAILED, name),
                error_codes::settings(error_codes::WORKBOOK_PROCESS_FAILED));
            ++summary.errors;
            log(cat({kError, record.message, " (", error_text(e), ")"}));
        }
    } catch (...) {
        clean_up();
        throw;
    }
    clean_up();
}

void _validate_options(const ConversionOptions& options) {
    if (!path_is_directory(options.input_dir)) {
        throw error_codes::validation_error(error_codes::INPUT_DIR_NOT_FOUND,
                                            error_codes::input_dir_detail(options.input_dir.string()));
    }
}

ConversionSummary convert_directory(const ConversionOptions& options, const LogFn& log,
                                    const CancelFn& is_cancelled) {
    _validate_options(options);
    ConversionSummary summary;
    fs::create_directories(options.output_dir);
    const std::vector<fs::path> workbooks = list_workbooks(options.input_dir);
    summary.files_total = static_cast<int>(workbooks.size());
    if (workbooks.empty()) {
        log(std::string(kNoWorkbooks));
        return summary;
    }
    log(cat({kFileCount, decimal(summary.files_total)}));
    int position = 0;
    for (const fs::path& excel_path : workbooks) {
        ++position;
        if (is_cancelled()) {
            summary.cancelled = true;
            log(std::string(kCancelAccepted));
            break;
        }
        log(cat({"[", decimal(position), "/", decimal(summary.files_total), kStart, file_name(excel_path)}));
        try {
            _convert_workbook(excel_path, options, summary, log, is_cancelled);
        } catch (const ConversionCancelled&) {
            summary.cancelled = true;
            log(std::string(kCancelAccepted));
            break;
        }
    }
    if (!summary.cancelled) {
        log(cat({kTotalsProcessed, decimal(summary.files_processed), "/", decimal(summary.files_total),
                 kTotalsSheets, decimal(summary.sheets_written), kTotalsSkipped,
                 decimal(summary.files_skipped), kTotalsErrors, decimal(summary.errors)}));
    }
    return summary;
}

}  // namespace tabulon::core
