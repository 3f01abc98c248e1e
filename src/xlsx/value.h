#pragma once

// The value of one cell as the reader yields it. Text and integer digits are
// views: they stay valid until the row cursor that produced them advances or
// is destroyed (shared text stays valid while its workbook is open).

#include <cstdint>
#include <string_view>
#include <variant>

namespace xlsx {

struct Text {
    std::string_view text;
};

// An integer of any size as canonical decimal digits: an optional "-", no
// leading zeros, no "+" ("0" for zero).
struct Integer {
    std::string_view digits;
};

struct Date {
    int32_t year;
    uint8_t month;
    uint8_t day;
};

struct DateTime {
    int32_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint32_t microsecond;
};

struct TimeOfDay {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint32_t microsecond;
};

// Normalized like a calendar-free span: days of any sign, then
// 0 <= seconds < 86400 and 0 <= microseconds < 1000000.
struct Duration {
    int64_t days;
    int32_t seconds;
    int32_t microseconds;
};

enum class FormulaKind : uint8_t { Array, DataTable };

// The first cell of an array formula or a data-table formula cell in formula
// mode: a formula that is not text.
struct FormulaObject {
    FormulaKind kind;
    std::string_view text;  // the formula as stored, without "="
};

// std::monostate is the absent value.
using CellValue = std::variant<std::monostate, Text, Integer, double, bool, Date, DateTime,
                               TimeOfDay, Duration, FormulaObject>;

inline bool is_absent(const CellValue& value) {
    return std::holds_alternative<std::monostate>(value);
}

}  // namespace xlsx
