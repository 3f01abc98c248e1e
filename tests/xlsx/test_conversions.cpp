// Numbers, serial dates and durations, ISO 8601 texts and cell references as tables.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reader_test_util.h"
#include "xlsx/conversions.h"

using namespace xlsx::detail;
using readertest::describe;

namespace {

// Integers and doubles the way a cell yields them.
std::string describe_number(const std::string& text) {
    // An integer result keeps its digits as text with a separate sign flag, not as a machine
    // value, so describe_number rebuilds "int:" or "int:-" plus those digits and a 23-digit
    // integer comes through unrounded.
    const Number number = parse_number(text);
    switch (number.kind) {
        case Number::Kind::Invalid: return "invalid";
        case Number::Kind::Integer: return std::string(number.negative ? "int:-" : "int:") + std::string(number.digits);
        case Number::Kind::Real: return describe(number.real);
    }
    // Reached only when kind matches none of the three cases; "?" then fails every comparison.
    return "?";
}

// The canonical form drops leading zeros and a plus sign and ignores surrounding spaces, tabs, CR
// and LF. Minus zero loses its sign, while a negative integer keeps it. Values past 64 bits stay
// exact digit for digit.
TEST(ParseNumber, IntegersComeOutCanonicalAndWhole) {
    const std::pair<const char*, const char*> cases[] = {
        {"42", "int:42"},
        {"-0", "int:0"},
        {"+5", "int:5"},
        {"007", "int:7"},
        {"-007", "int:-7"},
        {"000", "int:0"},
        {" \t12\r\n", "int:12"},
        {"12345678901234567890123", "int:12345678901234567890123"},
        {"-98765432109876543210", "int:-98765432109876543210"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(describe_number(text), expected) << text;
}

// A point or an exponent makes the text a real, rounded to the nearest double and written with up
// to seventeen significant digits. Underflow gives a zero that keeps the sign, and overflow gives
// an infinity of that sign.
TEST(ParseNumber, DoublesAreCorrectlyRounded) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.5", "real:1.5"},
        {"100.0", "real:100"},
        {"1E-05", "real:1.0000000000000001e-05"},
        {"0.30000000000000004", "real:0.30000000000000004"},
        {"-.5", "real:-0.5"},
        {"+2.", "real:2"},
        {"1e3", "real:1000"},
        {" 2.5 ", "real:2.5"},
        {"-0.0", "real:-0"},
        {"3e-324", "real:4.9406564584124654e-324"},  // the smallest subnormal, rounded up to
        {"1e-400", "real:0"},
        {"-1e-400", "real:-0"},
        {"1e400", "real:inf"},
        {"-1.5e400", "real:-inf"},
        {"123456789e305", "real:inf"},
        {"0.000000001e-320", "real:0"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(describe_number(text), expected) << text;
}

// Spelled infinities and NaN are refused even though overflow can yield inf. So are hex, comma
// decimals, inner spaces, a bare point or exponent, doubled signs, trailing letters and full-width
// digits.
TEST(ParseNumber, RejectsWhatIsNotANumber) {
    for (const char* text : {"", " ", "abc", "inf", "-inf", "nan", "infinity", "1e", "--1", "+-1", "0x10", "1,5",
                             ".", "1 2", "e5", "1.5x", "１２"})
        EXPECT_EQ(describe_number(text), "invalid") << text;
}

// 400 nines exceed the double range, so the conversion gives positive infinity instead of failing.
TEST(ParseNumber, IntegerAsDoubleForDates) {
    EXPECT_EQ(integer_to_double(parse_number("-367")), -367.0);
    EXPECT_EQ(integer_to_double(parse_number(std::string(400, '9'))), std::numeric_limits<double>::infinity());
}

// serial_to_datetime yields a time when the serial, rounded to the millisecond, is at least 0 and
// below one day. Other serials give a datetime, and those outside -693593 (roughly) to 2958465
// give the text #VALUE!. In the 1900 system, serials 1 to 59 count from 1899-12-31. Serials 61 and
// up, and negative ones, count from 1899-12-30, so -1 gives 1899-12-29 and serial 60 shows as 28
// February. The 1904 system counts from 1904-01-01.
TEST(SerialDates, DateTimesAndTimesInBothSystems) {
    struct Case {
        double v;
        bool date1904;
        const char* expected;
    };
    const Case cases[] = {
        {1, false, "datetime:1900-01-01 00:00:00.000000"},
        {59, false, "datetime:1900-02-28 00:00:00.000000"},
        {60, false, "datetime:1900-02-28 00:00:00.000000"},
        {61, false, "datetime:1900-03-01 00:00:00.000000"},
        {59.5, false, "datetime:1900-02-28 12:00:00.000000"},
        {367, false, "datetime:1901-01-01 00:00:00.000000"},
        {367.5, false, "datetime:1901-01-01 12:00:00.000000"},
        {45658.25, false, "datetime:2025-01-01 06:00:00.000000"},
        {-1, false, "datetime:1899-12-29 00:00:00.000000"},
        {2958465, false, "datetime:9999-12-31 00:00:00.000000"},
        {0, false, "time:00:00:00.000000"},
        {0.75, false, "time:18:00:00.000000"},
        {0.5 / 86400, false, "time:00:00:00.500000"},
        {0.0004 / 86400, false, "time:00:00:00.000000"},  // to the nearest millisecond
        {0.9999999999, false, "datetime:1900-01-01 00:00:00.000000"},  // rounds up to a whole day
        {0, true, "time:00:00:00.000000"},
        {1, true, "datetime:1904-01-02 00:00:00.000000"},
        {59, true, "datetime:1904-02-29 00:00:00.000000"},
        {1.5, true, "datetime:1904-01-02 12:00:00.000000"},
        {-1, true, "datetime:1903-12-31 00:00:00.000000"},
        {3'000'000, false, "text:#VALUE!"},
        {2958466, false, "text:#VALUE!"},
        {-700'000, false, "text:#VALUE!"},
        {1e300, false, "text:#VALUE!"},
        {std::numeric_limits<double>::infinity(), false, "text:#VALUE!"},
        {-std::numeric_limits<double>::infinity(), true, "text:#VALUE!"},
    };
    for (const auto& c : cases) {
        // A fresh CellValue for each case, so no case sees the result written by the one before.
        xlsx::CellValue value;
        serial_to_datetime(c.v, c.date1904, value);
        EXPECT_EQ(describe(value), c.expected) << c.v << (c.date1904 ? " 1904" : "");
    }
}

// Whole days are floored, so the seconds part is never negative: minus one hour is -1 day plus
// 82800 s, and -1.5 is -2 days plus 43200 s. The floored day count must lie within ±999999999, so
// -999999999.5 floors to -1000000000 and gives #VALUE!.
TEST(SerialDates, Durations) {
    const std::pair<double, const char*> cases[] = {
        {0, "duration:0d 0s 0us"},
        {0.25, "duration:0d 21600s 0us"},
        {1.5, "duration:1d 43200s 0us"},
        {2, "duration:2d 0s 0us"},
        {-1.0 / 24, "duration:-1d 82800s 0us"},
        {-1.5, "duration:-2d 43200s 0us"},
        {1.0015 / 86400, "duration:0d 1s 2000us"},       // 1.0015 s: whole seconds plus rounded milliseconds
        {1.0005 / 86400, "duration:0d 1s 0us"},          // a tie goes to the even millisecond
        {0.0000004 / 86400, "duration:0d 0s 0us"},       // below one microsecond
        {999'999'999.5, "duration:999999999d 43200s 0us"},
        {-999'999'999, "duration:-999999999d 0s 0us"},
        {1'000'000'000, "text:#VALUE!"},
        {-999'999'999.5, "text:#VALUE!"},
        {std::numeric_limits<double>::infinity(), "text:#VALUE!"},
    };
    for (const auto& [v, expected] : cases) {
        xlsx::CellValue value;
        serial_to_duration(v, value);
        EXPECT_EQ(describe(value), expected) << v;
    }
}

// A date alone gives a date, and a date with T and a time gives a datetime. A time alone, with or
// without a leading T, gives a time, and PT with H, M and S parts gives a duration. Z and offsets
// are dropped without shifting the clock, and fractions keep only milliseconds. A space ends the
// date, so the time after it is not read. Hours past 24 carry into days: PT36H is 1 day 43200 s.
TEST(Iso8601, DatesTimesAndDurations) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-02-29", "date:2024-02-29"},
        {"2024-01-02T03:04:05", "datetime:2024-01-02 03:04:05.000000"},
        {"2024-01-02T03:04:05Z", "datetime:2024-01-02 03:04:05.000000"},
        {"2024-01-02T03:04", "datetime:2024-01-02 03:04:00.000000"},
        {"2024-01-02T03:04:05.5", "datetime:2024-01-02 03:04:05.500000"},
        {"2024-01-02T03:04:05.123456", "datetime:2024-01-02 03:04:05.123000"},
        {"2024-01-02T03:04:05+09:00", "datetime:2024-01-02 03:04:05.000000"},
        {"2024-01-02 03:04", "date:2024-01-02"},
        {"2024-01-02T", "date:2024-01-02"},
        {"9999-12-31", "date:9999-12-31"},
        {"03:04", "time:03:04:00.000000"},
        {"T23:59:59.999", "time:23:59:59.999000"},
        {"00:00:00.05", "time:00:00:00.050000"},
        {"PT1H30M", "duration:0d 5400s 0us"},
        {"PT36H", "duration:1d 43200s 0us"},
        {"PT1.5S", "duration:0d 1s 500000us"},
        {"PT0M", "duration:0d 0s 0us"},
        {"PT2H3M4.25S", "duration:0d 7384s 250000us"},
    };
    for (const auto& [text, expected] : cases) {
        xlsx::CellValue value;
        ASSERT_TRUE(parse_iso8601(text, value)) << text;
        EXPECT_EQ(describe(value), expected) << text;
    }
}

// These are refused: impossible calendar days, month 0 or 13, year 0, hour 24, minute or second
// 60, PT with no part or with a day part, a number without a unit, a fraction outside the seconds,
// a one-digit hour, slashes, and hour counts too large.
TEST(Iso8601, RejectsOtherTextsAndValuesOutOfRange) {
    for (const char* text : {"", "abc", "2023-02-29", "2024-13-01", "2024-00-10", "0000-01-01", "24:00",
                             "12:60", "12:30:60", "PT", "P1D", "PT1H2", "PT1.5H", "PTS", "PT99999999999999999H",
                             "PT30000000000H", "1:00", "2024/01/02", "T"}) {
        xlsx::CellValue value;
        EXPECT_FALSE(parse_iso8601(text, value)) << text;
    }
}

// Letters, which may be any case, come before digits, each optionally after one $. The result must
// stay within 16384 columns and 1048576 rows. Letters count in bijective base 26: aB is 1×26+2 =
// 28.
TEST(CellReferences, ParsesLettersAndDigitsWithinTheSheet) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t column, row;
    };
    const Case cases[] = {
        {"A1", true, 1, 1},           {"b3", true, 2, 3},        {"$C$5", true, 3, 5},
        {"aB12", true, 28, 12},       {"XFD1048576", true, 16384, 1048576},
        {"XFE1", false, 0, 0},        {"ZZZZZZ1", false, 0, 0},  {"AAAA1", false, 0, 0},
        {"A0", false, 0, 0},          {"A1048577", false, 0, 0}, {"A99999999999", false, 0, 0},
        {"1A", false, 0, 0},          {"A", false, 0, 0},        {"", false, 0, 0},
        {"A1B", false, 0, 0},         {"A-1", false, 0, 0},      {"$$A1", false, 0, 0},
        {" A1", false, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t column = 0, row = 0;
        // ASSERT stops at a wrong verdict; outputs are checked only for texts that should parse.
        ASSERT_EQ(parse_cell_reference(c.text, column, row), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(column, c.column) << c.text;
            EXPECT_EQ(row, c.row) << c.text;
        }
    }
}

// 27 is 1×26+1, giving AA; 702 is 26×26+26, giving ZZ; one more, 703, needs a third letter, giving
// AAA.
TEST(CellReferences, WritesColumnLetters) {
    const std::pair<uint32_t, const char*> cases[] = {{1, "A1"}, {26, "Z1"}, {27, "AA1"}, {702, "ZZ1"},
                                                      {703, "AAA1"}, {16384, "XFD1"}};
    for (const auto& [column, expected] : cases) {
        std::string out;
        append_cell_reference(column, 1, out);
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
