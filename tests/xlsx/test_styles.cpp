// Number-format detection: which codes make a number a date, a time or a duration.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "xlsx/ascii.h"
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

// The classification as it was first written, searching to the end of the
// code again for each "[" and each quote. It took time in proportion to the
// square of a code's length; every answer must stay as it gave it.
namespace earlier {

std::string_view first_section(std::string_view code) { return code.substr(0, code.find(';')); }

bool is_kept_bracket(std::string_view piece) {
    return piece == "[h]" || piece == "[hh]" || piece == "[m]" || piece == "[mm]" || piece == "[s]" ||
           piece == "[ss]";
}

bool is_date_format(std::string_view code) {
    const std::string_view section = first_section(code);
    char previous = '\0';
    for (size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (c == '"' || c == '[') {
            const size_t close = section.find(c == '"' ? '"' : ']', i + 1);
            if (close != std::string_view::npos) {
                if (c == '"' || !is_kept_bracket(section.substr(i, close - i + 1))) {
                    i = close;
                    continue;
                }
            }
        }
        const char l = xlsx::ascii::to_lower(c);
        if ((l == 'd' || l == 'm' || l == 'h' || l == 'y' || l == 's') && previous != '_' && previous != '\\')
            return true;
        previous = c;
    }
    return false;
}

bool is_duration_format(std::string_view code) {
    const std::string_view section = first_section(code);
    for (size_t i = section.find('['); i != std::string_view::npos; i = section.find('[', i + 1)) {
        const size_t close = section.find(']', i + 1);
        if (close == std::string_view::npos) break;
        if (is_kept_bracket(xlsx::ascii::lower(section.substr(i, close - i + 1)))) return true;
    }
    return false;
}

NumberFormat classify_format(std::string_view code) {
    if (!is_date_format(code)) return NumberFormat::Plain;
    return is_duration_format(code) ? NumberFormat::Duration : NumberFormat::Date;
}

}  // namespace earlier

// Every code of up to six characters made of the characters that matter
// (brackets, quotes, the section separator, the two escapes, date and
// duration letters in both cases, and one other) is classified as before.
TEST(CustomFormats, EveryShortCodeIsClassifiedAsBefore) {
    constexpr std::string_view kAlphabet = "[]\";_\\hHmsx";
    std::string code;
    long long compared = 0, differing = 0;
    const auto visit = [&](auto& self, size_t length) -> void {
        if (code.size() == length) {
            ++compared;
            if (classify_format(code) != earlier::classify_format(code) && ++differing <= 10)
                ADD_FAILURE() << code << ": " << name(classify_format(code)) << ", before "
                              << name(earlier::classify_format(code));
            return;
        }
        for (const char c : kAlphabet) {
            code.push_back(c);
            self(self, length);
            code.pop_back();
        }
    };
    for (size_t length = 0; length <= 6; ++length) visit(visit, length);
    EXPECT_EQ(differing, 0) << "of " << compared;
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
