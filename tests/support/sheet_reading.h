#pragma once

// Reading one worksheet part as our reader sees it, for tests and the fuzz
// harness that compare the two XML parsers: the part handed out in pieces,
// each cell's value rendered as a short typed text, everything a sheet reader
// yields (or the error that stops it) as one text, and that text as far as the
// two parsers must agree on it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "xlsx/workbook.h"
#include "xlsx/workbook_data.h"
#include "xlsx/worksheet.h"

namespace testsupport {

// "int:42", "text:abc", "datetime:2024-02-29 12:30:00.000000", ...
inline std::string describe(const xlsx::CellValue& value) {
    char buffer[96];
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "absent";
            } else if constexpr (std::is_same_v<T, xlsx::Text>) {
                return "text:" + std::string(v.text);
            } else if constexpr (std::is_same_v<T, xlsx::Integer>) {
                return "int:" + std::string(v.digits);
            } else if constexpr (std::is_same_v<T, double>) {
                std::snprintf(buffer, sizeof buffer, "real:%.17g", v);
                return buffer;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "bool:true" : "bool:false";
            } else if constexpr (std::is_same_v<T, xlsx::Date>) {
                std::snprintf(buffer, sizeof buffer, "date:%04d-%02d-%02d", v.year, v.month, v.day);
                return buffer;
            } else if constexpr (std::is_same_v<T, xlsx::DateTime>) {
                std::snprintf(buffer, sizeof buffer, "datetime:%04d-%02d-%02d %02d:%02d:%02d.%06u", v.year, v.month,
                              v.day, v.hour, v.minute, v.second, v.microsecond);
                return buffer;
            } else if constexpr (std::is_same_v<T, xlsx::TimeOfDay>) {
                std::snprintf(buffer, sizeof buffer, "time:%02d:%02d:%02d.%06u", v.hour, v.minute, v.second,
                              v.microsecond);
                return buffer;
            } else if constexpr (std::is_same_v<T, xlsx::Duration>) {
                std::snprintf(buffer, sizeof buffer, "duration:%lldd %ds %dus", static_cast<long long>(v.days),
                              v.seconds, v.microseconds);
                return buffer;
            } else {
                return std::string(v.kind == xlsx::FormulaKind::Array ? "array:" : "datatable:") +
                       std::string(v.text);
            }
        },
        value);
}

// Hands out a text in pieces: up to each cut in turn, then the rest.
class PieceSource : public xlsx::detail::ByteSource {
public:
    PieceSource(std::string text, std::vector<size_t> cuts) : text_(std::move(text)), cuts_(std::move(cuts)) {}
    size_t read(char* buffer, size_t capacity) override {
        size_t end = text_.size();
        while (next_cut_ < cuts_.size() && cuts_[next_cut_] <= at_) ++next_cut_;
        if (next_cut_ < cuts_.size()) end = std::min(cuts_[next_cut_], text_.size());
        const size_t n = std::min(capacity, end - at_);
        std::copy_n(text_.data() + at_, n, buffer);
        at_ += n;
        return n;
    }
    const std::string& part_name() const override { return name_; }

private:
    std::string text_;
    std::vector<size_t> cuts_;
    size_t next_cut_ = 0;
    size_t at_ = 0;
    std::string name_ = "xl/worksheets/sheet1.xml";
};

// Everything a sheet reader of `sheet` yields for the bytes of `source`, read
// with `engine`, or the error that stops it: "row 1: 1=int:5 f=text:=A2\n"
// ("piece 1: ..." for a piece of a long row).
inline std::string read_sheet_events(const xlsx::detail::SheetData& sheet,
                                     std::unique_ptr<xlsx::detail::ByteSource> source,
                                     xlsx::detail::XmlEngine engine) {
    using xlsx::detail::SheetReader;
    SheetReader reader(sheet, true, xlsx::detail::Formulas::All, std::move(source), engine);
    std::string out;
    try {
        for (;;) {
            const SheetReader::Event event = reader.next();
            if (event == SheetReader::Event::End) break;
            if (event == SheetReader::Event::Beyond) {
                out += "beyond";
                break;
            }
            out.append(event == SheetReader::Event::Piece ? "piece " : "row ")
                .append(std::to_string(reader.row_number()))
                .append(":");
            for (xlsx::detail::RawCell& raw : reader.cells(UINT32_MAX)) {
                xlsx::CellValue value, formula;
                reader.cached_value(raw, value);
                reader.formula_value(raw, formula);
                out.append(" ").append(std::to_string(raw.column)).append("=").append(describe(value));
                if (!xlsx::is_absent(formula)) out.append(" f=").append(describe(formula));
            }
            out += "\n";
        }
    } catch (const xlsx::Error& error) {
        out += std::string("error: ") + error.what();
    }
    return out;
}

// `events` (of read_sheet_events) with the text of an error of the XML parser
// cut down to "error: refused as XML". The two parsers refuse the same parts,
// each in its own words and where it stops; the rows before must be the same.
inline std::string rows_and_refusal(const std::string& events) {
    for (const char* refused : {"error: malformed XML in ", "error: DOCTYPE not allowed in "}) {
        const size_t at = events.rfind(refused);
        if (at != std::string::npos) return events.substr(0, at) + "error: refused as XML";
    }
    return events;
}

}  // namespace testsupport
