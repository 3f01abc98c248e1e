#include "tabulon/core/converter.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include <unicode/ustring.h>

#include "tabulon/core/content_block.h"
#include "tabulon/core/converter_steps.h"
#include "tabulon/core/csv_writer.h"
#include "tabulon/core/fs_probe.h"
#include "tabulon/core/naming.h"
#include "tabulon/error_codes.h"
#include "tabulon/errors.h"
#include "xlsx/ascii.h"

namespace tabulon::core {

namespace testing_hooks {
OpenWorkbookFn open_workbook = &xlsx::Workbook::open;
}  // namespace testing_hooks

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

// The formula workbook's worksheet of each value worksheet's title, in the
// order of the value workbook's worksheets; null where it has none. A broken
// workbook may repeat a title: of such worksheets, the n-th of the value
// workbook pairs with the n-th of the formula workbook (both opens read the
// same file). The worksheets of each are sorted by title once, so that the
// pairing costs no comparison of every sheet with every other.
std::vector<const xlsx::Sheet*> formula_sheets_for(const xlsx::Workbook& wb_value, const xlsx::Workbook* wb_formula) {
    const std::vector<xlsx::Sheet>& values = wb_value.worksheets();
    std::vector<const xlsx::Sheet*> paired(values.size(), nullptr);
    if (!wb_formula) return paired;
    const std::vector<xlsx::Sheet>& formulas = wb_formula->worksheets();
    // Positions in `sheets`, by title and, within one title, in workbook order.
    const auto by_title = [](const std::vector<xlsx::Sheet>& sheets) {
        std::vector<size_t> order(sheets.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return sheets[a].title() < sheets[b].title(); });
        return order;
    };
    const std::vector<size_t> value_order = by_title(values);
    const std::vector<size_t> formula_order = by_title(formulas);
    size_t f = 0;
    for (const size_t v : value_order) {
        const std::string& title = values[v].title();
        while (f < formula_order.size() && formulas[formula_order[f]].title() < title) ++f;
        if (f < formula_order.size() && formulas[formula_order[f]].title() == title)
            paired[v] = &formulas[formula_order[f++]];
    }
    return paired;
}

void plan_and_write(const fs::path& excel_path, const ConversionOptions& options,
                    ConversionSummary& summary, const LogFn& log, const CancelFn& is_cancelled,
                    const xlsx::Workbook& wb_value, const xlsx::Workbook* wb_formula) {
    std::vector<SheetPlan> plans;
    // The sheets of each plan, value and formula: a title may repeat, so they
    // are not found again by title.
    std::vector<std::pair<const xlsx::Sheet*, const xlsx::Sheet*>> planned_sheets;
    const std::vector<xlsx::Sheet>& worksheets = wb_value.worksheets();
    const std::vector<const xlsx::Sheet*> formula_sheets = formula_sheets_for(wb_value, wb_formula);
    for (size_t i = 0; i < worksheets.size(); ++i) {
        const xlsx::Sheet& sheet = worksheets[i];
        if (is_cancelled()) throw ConversionCancelled();
        if (sheet.state() != "visible") {
            ++summary.sheets_skipped_hidden;
            log(cat({kSkipHidden, sheet.title()}));
            continue;
        }
        const xlsx::Sheet* formula_ws = formula_sheets[i];
        const std::optional<Bounds> bounds = _detect_bounds(sheet, formula_ws, is_cancelled);
        if (!bounds) {
            ++summary.sheets_skipped_empty;
            log(cat({kSkipEmpty, sheet.title()}));
            continue;
        }
        plans.push_back(SheetPlan{sheet.title(), bounds->min_row, bounds->min_col, bounds->max_row,
                                  bounds->max_col});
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

void _convert_workbook(const fs::path& excel_path, const ConversionOptions& options,
                       ConversionSummary& summary, const LogFn& log, const CancelFn& is_cancelled) {
    const std::string name = file_name(excel_path);

    std::unique_ptr<xlsx::Workbook> wb_value;
    try {
        wb_value = testing_hooks::open_workbook(excel_path, xlsx::Mode::CachedValues, nullptr);
    } catch (const std::exception& e) {
        const ToviUserError record(
            error_codes::message_with(error_codes::WORKBOOK_LOAD_FAILED, name),
            error_codes::settings(error_codes::WORKBOOK_LOAD_FAILED));
        ++summary.files_skipped;
        ++summary.errors;
        log(cat({kSkip, record.message, " (", error_text(e), ")"}));
        return;
    }

    // The formula opening holds no second copy of the tables it finds unchanged.
    std::unique_ptr<xlsx::Workbook> wb_formula;
    try {
        wb_formula = testing_hooks::open_workbook(excel_path, xlsx::Mode::Formulas, wb_value.get());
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
