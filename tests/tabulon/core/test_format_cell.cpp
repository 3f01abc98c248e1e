/*
 * Checks that _format_cell turns each kind of xlsx::CellValue into its field text: text passes
 * through unchanged, integers keep every digit, booleans read True or False, doubles take the
 * shortest text that reads back, and durations put a day count before the clock. Each row of
 * kCases feeds two parameterized tests, so append_formatted_cell must add exactly the text the
 * returning form gives. A last test checks the double round trip over a sweep of magnitudes.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "tabulon/core/cell_text.h"

using tabulon::core::_format_cell;
using tabulon::core::append_formatted_cell;

namespace {

struct Case {
    const char* label;
    xlsx::CellValue value;
    const char* expected;
};

// Doubles keep ".0" when whole, and take exponent form below 1e-4 or from 1e16 up, with at least
// two exponent digits ("1e-05"). A duration's sign lives in its day count while its seconds stay
// non-negative, so {-1, 23*3600, 0} is one hour before zero and prints "-1 day, 23:00:00". Six
// fraction digits appear only when the microseconds are non-zero: {0, 3723, 4000} gives
// 1:02:03.004000.
const Case kCases[] = {
    {"absent", std::monostate{}, ""},
    {"text unchanged", xlsx::Text{"a \"q\", b\r\nc"}, "a \"q\", b\r\nc"},
    {"error value", xlsx::Text{"#N/A"}, "#N/A"},
    {"formula text", xlsx::Text{"=SUM(A1:A3)"}, "=SUM(A1:A3)"},
    {"integer", xlsx::Integer{"42"}, "42"},
    {"negative integer", xlsx::Integer{"-7"}, "-7"},
    {"zero", xlsx::Integer{"0"}, "0"},
    {"integer beyond 64 bits", xlsx::Integer{"123456789012345678901234567890"},
     "123456789012345678901234567890"},
    {"true", true, "True"},
    {"false", false, "False"},

    {"1.5", 1.5, "1.5"},
    {"100.0", 100.0, "100.0"},
    {"0.0001", 0.0001, "0.0001"},
    {"1e-05", 1e-05, "1e-05"},
    {"1.5e-07", 1.5e-07, "1.5e-07"},
    {"largest plain", 9999999999999998.0, "9999999999999998.0"},
    {"1e+16", 1e16, "1e+16"},
    {"exponent with digits", 12345678901234567.0, "1.2345678901234568e+16"},
    {"0.1 + 0.2", 0.1 + 0.2, "0.30000000000000004"},
    {"zero double", 0.0, "0.0"},
    {"negative zero", -0.0, "-0.0"},
    {"negative", -2.25, "-2.25"},
    {"digits past the point", 123.456, "123.456"},
    {"three-digit exponent", 1e100, "1e+100"},
    {"smallest subnormal", 5e-324, "5e-324"},
    {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {"inf", std::numeric_limits<double>::infinity(), "inf"},
    {"-inf", -std::numeric_limits<double>::infinity(), "-inf"},
    {"nan", std::numeric_limits<double>::quiet_NaN(), "nan"},

    {"date-time", xlsx::DateTime{1901, 1, 1, 12, 0, 0, 0}, "1901-01-01 12:00:00"},
    {"date-time fraction dropped", xlsx::DateTime{2024, 2, 29, 23, 59, 59, 999999},
     "2024-02-29 23:59:59"},
    {"date-time year below 1000", xlsx::DateTime{7, 3, 4, 5, 6, 7, 0}, "0007-03-04 05:06:07"},
    {"date", xlsx::Date{1904, 1, 2}, "1904-01-02"},
    {"date year below 1000", xlsx::Date{999, 12, 31}, "0999-12-31"},
    {"time of day", xlsx::TimeOfDay{9, 5, 3, 0}, "09:05:03"},
    {"time with fraction", xlsx::TimeOfDay{12, 0, 0, 500000}, "12:00:00.500000"},
    {"time with one microsecond", xlsx::TimeOfDay{0, 0, 0, 1}, "00:00:00.000001"},

    {"zero duration", xlsx::Duration{0, 0, 0}, "0:00:00"},
    {"six hours", xlsx::Duration{0, 6 * 3600, 0}, "6:00:00"},
    {"one day and a half", xlsx::Duration{1, 12 * 3600, 0}, "1 day, 12:00:00"},
    {"two days", xlsx::Duration{2, 0, 0}, "2 days, 0:00:00"},
    {"minus one hour", xlsx::Duration{-1, 23 * 3600, 0}, "-1 day, 23:00:00"},
    {"minus two days", xlsx::Duration{-2, 0, 0}, "-2 days, 0:00:00"},
    {"duration with microseconds", xlsx::Duration{0, 3723, 4000}, "1:02:03.004000"},
    {"duration of many days", xlsx::Duration{999999999, 86399, 999999},
     "999999999 days, 23:59:59.999999"},

    {"formula object", xlsx::FormulaObject{xlsx::FormulaKind::Array, "SUM(A1:B2*2)"},
     "=SUM(A1:B2*2)"},
};

class FormatCell : public testing::TestWithParam<Case> {};

TEST_P(FormatCell, GivesTheFieldText) {
    const Case& c = GetParam();
    EXPECT_EQ(_format_cell(c.value), c.expected);
}

TEST_P(FormatCell, AppendFormAppendsTheSameText) {
    const Case& c = GetParam();
    // The string starts non-empty so the test shows that the append keeps what is already there
    // and adds nothing between.
    std::string out = "x,";
    append_formatted_cell(out, c.value);
    EXPECT_EQ(out, std::string("x,") + c.expected);
}

// Test names may hold only letters, digits and underscores, so every other character of a label
// becomes '_': "0.1 + 0.2" names its test 0_1___0_2.
INSTANTIATE_TEST_SUITE_P(EveryKind, FormatCell, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Every double formats to text that reads back as the same value.
TEST(FormatCellDouble, RoundTripsOverManyMagnitudes) {
    // 1/3 fills the whole mantissa, so a shortened text cannot hide lost digits. A thousand steps
    // of ×1.7 climb to about 1e230, and each later step divides by 1300, falling through the
    // subnormals to zero before the loop ends.
    double v = 1.0 / 3.0;
    for (int i = 0; i < 2000; ++i) {
        for (double x : {v, -v}) {
            const std::string text = _format_cell(x);
            // EXPECT_EQ compares the doubles with ==, so the text must read back to the identical
            // value, though 0.0 and -0.0 compare equal here.
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
        }
        v *= (i < 1000) ? 1.7 : 1e-3 / 1.3;
    }
}

}  // namespace
