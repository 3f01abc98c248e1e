// Number-format detection: which codes make a number a date, a time or a duration.

#include <gtest/gtest.h>

#include "xlsx/styles.h"

using namespace xlsx::detail;

namespace {

const char* name(NumberFormat format) {
    switch (format) {
        case NumberFormat::Plain: return "plain";
        case NumberFormat::Date: return "date";
        case NumberFormat::Duration: return "duration";
    }
    return "?";
}

TEST(BuiltinFormats, DateIdsAndTheOthers) {
    for (int id = 0; id <= 60; ++id) {
        const auto code = builtin_format_code(id);
        const bool has_code = id <= 22 || (id >= 37 && id <= 49);
        ASSERT_EQ(code.has_value(), has_code) << id;
        if (!code) continue;
        const bool date = (id >= 14 && id <= 22) || (id >= 45 && id <= 47);
        const NumberFormat expected = id == 46 ? NumberFormat::Duration
                                      : date   ? NumberFormat::Date
                                               : NumberFormat::Plain;
        EXPECT_STREQ(name(classify_format(*code)), name(expected)) << id << " " << *code;
    }
    EXPECT_EQ(builtin_format_code(14), "mm-dd-yy");
    EXPECT_EQ(builtin_format_code(22), "m/d/yy h:mm");
    EXPECT_EQ(builtin_format_code(46), "[h]:mm:ss");
    EXPECT_EQ(builtin_format_code(47), "mmss.0");
}

TEST(CustomFormats, DatesDurationsAndNumbers) {
    const std::pair<const char*, NumberFormat> cases[] = {
        {"yyyy-mm-dd", NumberFormat::Date},
        {"YYYY/MM/DD", NumberFormat::Date},
        {"hh:mm:ss.000", NumberFormat::Date},
        {"[$-409]dddd, mmmm d", NumberFormat::Date},
        {"[Red]yyyy", NumberFormat::Date},
        {"yyyy\"年\"m\"月\"d\"日\"", NumberFormat::Date},
        {"[h]:mm", NumberFormat::Duration},
        {"[mm]:ss", NumberFormat::Duration},
        {"[ss]", NumberFormat::Duration},
        {"[HH]:MM", NumberFormat::Duration},  // upper-case brackets go, but MM stays a date letter
        {"[H]", NumberFormat::Plain},          // taken out as any other bracketed piece
        {"General", NumberFormat::Plain},
        {"0.00", NumberFormat::Plain},
        {"#,##0;[Red]-#,##0", NumberFormat::Plain},
        {"0.00E+00", NumberFormat::Plain},
        {"@", NumberFormat::Plain},
        {"\"days\" 0", NumberFormat::Plain},        // letters inside quotes do not count
        {"[Red][<=100]0", NumberFormat::Plain},     // nor inside brackets
        {"[$-F800]0", NumberFormat::Plain},
        {"0_m", NumberFormat::Plain},               // a letter after "_" only reserves its width
        {"\\d0", NumberFormat::Plain},              // a letter after "\" is shown as it is
        {"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", NumberFormat::Plain},
        {"0;yyyy", NumberFormat::Plain},            // only the first section counts
        {"mm:ss;@", NumberFormat::Date},
        {"0;[h]", NumberFormat::Plain},
        {"\"[h]\"mm", NumberFormat::Duration},      // a quoted [h] still marks a duration
    };
    for (const auto& [code, expected] : cases) EXPECT_STREQ(name(classify_format(code)), name(expected)) << code;
}

TEST(StyleIndex, UnusableIndicesGiveNoFormat) {
    Styles styles;
    styles.formats = {NumberFormat::Plain, NumberFormat::Date};
    EXPECT_EQ(styles.of("1"), NumberFormat::Date);
    EXPECT_EQ(styles.of("0"), NumberFormat::Plain);
    for (const char* style : {"", "2", "-1", "x", "1.0", "99999999999999999999"})
        EXPECT_EQ(styles.of(style), NumberFormat::Plain) << style;
}

}  // namespace
