/*
 * Tests the naming helpers. sanitize_sheet_name turns a sheet title into a file-name stem: it
 * replaces nine forbidden characters, trims the ends, cuts at a count of code points, falls back
 * to "sheet" and prefixes reserved device names. ensure_non_reserved_stem does only the prefixing.
 * resolve_collision picks a free ".csv" path in a folder, adding a clock stamp and then a sequence
 * number while the name is taken. An injected counting clock shows when the clock is read.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tabulon/core/naming.h"
#include "workbook_builder.h"

using namespace tabulon::core;
namespace fs = std::filesystem;

namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct SanitizeCase {
    std::string title;
    std::string expected;
};

// Outer white space goes first, then trailing full stops and spaces, so "a\t." keeps the tab that
// the stop had hidden. The cut to 100 code points is followed by that second trim: 98 a's, " ."
// and "tail" are cut to the a's plus " .", which trims back to the a's alone. An empty result
// becomes "sheet", and a whole reserved name gains '_' after trimming, so "PRN . ." gives "_PRN".
const std::vector<SanitizeCase>& sanitize_cases() {
    static const std::vector<SanitizeCase> cases = {
        // Nothing left: the fallback title.
        {"", "sheet"},
        {"   ", "sheet"},
        {"\u3000\u3000", "sheet"},
        {" \t\n\u00A0\u2003\u3000 ", "sheet"},
        {". . ..", "sheet"},
        // Each forbidden character becomes one underscore.
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"a:b", "a_b"},
        {"a*b", "a_b"},
        {"a?b", "a_b"},
        {"a\"b", "a_b"},
        {"a<b>c", "a_b_c"},
        {"a|b", "a_b"},
        {"a???b", "a___b"},
        {"売上/2024", "売上_2024"},
        {"?", "_"},
        // Kept as they are: control characters inside, brackets, full-width forms.
        {"a\x01" "b", "a\x01" "b"},
        {"[a]", "[a]"},
        {"ａ／ｂ：", "ａ／ｂ："},
        // White space is exactly the 29 code points; others stay.
        {"\x1C\x1F\u0085x\u1680\u2028\u2029\u202F\u205F\u200A\x0B\x0C\r", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"\uFEFFx\uFEFF", "\uFEFFx\uFEFF"},
        // Trailing full stops and blanks go; leading ones stay.
        {"Sales. . ..", "Sales"},
        {"...hidden", "...hidden"},
        {"  padded  ", "padded"},
        // White space uncovered by removing the trailing stops stays.
        {"a\t.", "a\t"},
        {"a\u3000. ", "a\u3000"},
        // The cut at 100 code points, and the second trim after it.
        {repeat("x", 150), repeat("x", 100)},
        {repeat("あ", 150), repeat("あ", 100)},
        {repeat("\U0001F600", 101), repeat("\U0001F600", 100)},
        {repeat("a", 98) + " ." + "tail", repeat("a", 98)},
        {repeat("a", 99) + "\ttail", repeat("a", 99) + "\t"},
        // Reserved device names in any case get "_" in front, in their own case.
        {"aux", "_aux"},
        {"CON", "_CON"},
        {"Lpt9", "_Lpt9"},
        {"nul.", "_nul"},
        {" com1 ", "_com1"},
        {"PRN . .", "_PRN"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"LPT0", "LPT0"},
        {"CON.txt", "CON.txt"},
        {"CONIN$", "CONIN$"},
    };
    return cases;
}

TEST(SanitizeSheetName, Table) {
    for (const auto& c : sanitize_cases())
        EXPECT_EQ(sanitize_sheet_name(c.title), c.expected) << "title: [" << c.title << "]";
}

TEST(SanitizeSheetName, MaxLengthCountsCodePoints) {
    EXPECT_EQ(sanitize_sheet_name("abcdef", 3), "abc");
    // "ab. cd" cut at 4 is "ab. ", and the second trim removes its trailing space and stop.
    EXPECT_EQ(sanitize_sheet_name("ab. cd", 4), "ab");
    // Each emoji is four UTF-8 bytes but one code point, so the limit keeps two whole ones.
    EXPECT_EQ(sanitize_sheet_name("\U0001F600\U0001F600\U0001F600", 2), "\U0001F600\U0001F600");
    EXPECT_EQ(sanitize_sheet_name("abc", 0), "sheet");
}

TEST(SanitizeSheetName, IllFormedBytesPassThroughAsOneCharacterEach) {
    // Bytes that are not valid UTF-8 are neither replaced nor dropped. Each counts as one
    // character, so 120 of them are cut to 100.
    EXPECT_EQ(sanitize_sheet_name("a\xFF/\xFE" "b"), "a\xFF_\xFE" "b");
    EXPECT_EQ(sanitize_sheet_name(repeat("\xFF", 120)), repeat("\xFF", 100));
}

// The loop that replaces the nine characters agrees with the published regex,
// for every ASCII character and on multi-byte text.
TEST(InvalidFilenameChars, RegexAndReplacementAgree) {
    std::vector<std::string> samples;
    // Each ASCII character sits between two letters, so neither trim nor the fallback can reach
    // it, and only the replacement decides the result.
    for (int c = 0; c < 0x80; ++c) samples.push_back(std::string("a").append(1, static_cast<char>(c)).append("b"));
    samples.push_back("x/売上\\表:*?\"<>|ａ／y");
    int matched = 0;
    for (const std::string& s : samples) {
        EXPECT_EQ(sanitize_sheet_name(s), std::regex_replace(s, INVALID_FILENAME_CHARS, "_"));
        // Counts the single ASCII characters the regex matches, which must be exactly the nine
        // forbidden ones.
        if (s.size() == 3 && std::regex_match(s.substr(1, 1), INVALID_FILENAME_CHARS)) ++matched;
    }
    EXPECT_EQ(matched, 9);
}

TEST(WindowsReservedNames, AreTheTwentyTwoDeviceNames) {
    // CON, PRN, AUX and NUL plus COM1–COM9 and LPT1–LPT9 make 4 + 9 + 9 = 22.
    EXPECT_EQ(WINDOWS_RESERVED_NAMES.size(), 22u);
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "COM1", "COM9", "LPT1", "LPT9"})
        EXPECT_TRUE(WINDOWS_RESERVED_NAMES.contains(name)) << name;
}

TEST(EnsureNonReservedStem, PrefixesOnlyAWholeDeviceName) {
    // Nothing is trimmed here: " CON" and "CON." are not whole device names, so they stay as they
    // are.
    const std::pair<const char*, const char*> cases[] = {
        {"prn", "_prn"},       {"LpT3", "_LpT3"},         {"book", "book"},
        {" CON", " CON"},      {"CON.", "CON."},          {"COM10", "COM10"},
        {"book__CON", "book__CON"}, {"", ""},
    };
    for (const auto& [stem, expected] : cases) EXPECT_EQ(ensure_non_reserved_stem(stem), expected);
}

// A clock that answers a new reading each time and counts the readings.
struct CountingClock {
    int readings = 0;
    // The clock captures this, so the CountingClock must outlive its calls. Reading n puts n*10+6
    // in the last field, which the 17-digit stamp prints as three digits, so the first reading
    // ends the stamp in 016 and the second in 026.
    LocalClock clock() {
        return [this] {
            ++readings;
            return LocalTime{2024, 1, 2, 3, 4, 5, readings * 10 + 6};
        };
    }
};

class ResolveCollision : public testing::Test {
protected:
    testsupport::TempDir dir;
    CountingClock counter;
    void touch(const std::string& name) { testsupport::write_file(dir / name, ""); }
};

TEST_F(ResolveCollision, FreePlainNameNeedsNoClock) {
    EXPECT_EQ(resolve_collision(dir.path(), "book", counter.clock()), dir / "book.csv");
    EXPECT_EQ(counter.readings, 0);
}

TEST_F(ResolveCollision, TakenNameGetsSeventeenDigitTimeStamp) {
    touch("book.csv");
    EXPECT_EQ(resolve_collision(dir.path(), "book", counter.clock()), dir / "book_20240102030405016.csv");
    EXPECT_EQ(counter.readings, 1);
}

TEST_F(ResolveCollision, FolderTakesThePlainName) {
    fs::create_directory(dir / "book.csv");
    EXPECT_EQ(resolve_collision(dir.path(), "book", counter.clock()), dir / "book_20240102030405016.csv");
}

TEST_F(ResolveCollision, DanglingLinkTakesTheName) {
    // A file could not be created there without following the link.
    fs::create_symlink(dir / "missing-target", dir / "book.csv");
    EXPECT_EQ(resolve_collision(dir.path(), "book", counter.clock()), dir / "book_20240102030405016.csv");
    // The second call reads the clock again and gets the 026 stamp. A dangling link holds that
    // name too, so the sequence number _001 is added.
    fs::create_symlink(dir / "missing-too", dir / "book_20240102030405026.csv");
    EXPECT_EQ(resolve_collision(dir.path(), "book", counter.clock()), dir / "book_20240102030405026_001.csv");
}

TEST_F(ResolveCollision, LinkToAnExistingFileTakesTheName) {
    touch("target");
    fs::create_symlink(dir / "target", dir / "book.csv");
    EXPECT_EQ(resolve_collision(dir.path(), "book", counter.clock()), dir / "book_20240102030405016.csv");
}

TEST_F(ResolveCollision, SequenceNumbersHaveThreeDigitsThenAllTheirDigits) {
    const std::string base = "book_20240102030405016";
    touch("book.csv");
    touch(base + ".csv");
    EXPECT_EQ(resolve_collision(dir.path(), "book", counter.clock()), dir / (base + "_001.csv"));
    EXPECT_EQ(counter.readings, 1);

    // Within one call every candidate shares the one reading.
    const std::string base2 = "book_20240102030405026";
    touch(base2 + ".csv");
    // With _001 through _999 taken, the next number prints in full as _1000.
    for (int i = 1; i <= 999; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%03d.csv", base2.c_str(), i);
        touch(name);
    }
    EXPECT_EQ(resolve_collision(dir.path(), "book", counter.clock()), dir / (base2 + "_1000.csv"));
    // There is one reading per call, and all candidates of the second call share its stamp.
    EXPECT_EQ(counter.readings, 2);
}

TEST_F(ResolveCollision, ReservedStemIsPrefixedOnEveryCandidate) {
    // The prefix is applied before the check, so "_con.csv" is what must be free, and the stamped
    // name keeps the prefix.
    EXPECT_EQ(resolve_collision(dir.path(), "con", counter.clock()), dir / "_con.csv");
    touch("_con.csv");
    EXPECT_EQ(resolve_collision(dir.path(), "con", counter.clock()), dir / "_con_20240102030405016.csv");
}

TEST_F(ResolveCollision, ProbeFailuresThatMeanAbsentLeaveTheNameFree) {
    touch("plain-file");
    // Through something that is not a folder.
    EXPECT_EQ(resolve_collision(dir / "plain-file", "book", counter.clock()), dir / "plain-file" / "book.csv");
    // A name too long for the file system.
    const std::string long_stem(300, 'x');
    // The lookup of a 304-byte name fails, which also counts as absent. Neither call reads the
    // clock.
    EXPECT_EQ(resolve_collision(dir.path(), long_stem, counter.clock()), dir / (long_stem + ".csv"));
    EXPECT_EQ(counter.readings, 0);
}

TEST_F(ResolveCollision, RelativeFolderGivesRelativePath) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    fs::create_directory("out");
    testsupport::write_file("out/book.csv", "");
    const fs::path got = resolve_collision("out", "book", counter.clock());
    // The working folder is restored before checking. The result keeps the folder relative, as it
    // was given.
    fs::current_path(previous);
    EXPECT_EQ(got, fs::path("out") / "book_20240102030405016.csv");
}

TEST_F(ResolveCollision, RealClockGivesLocalTimeStamp) {
    touch("book.csv");
    const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::string name = resolve_collision(dir.path(), "book").filename().string();
    // "book_", 17 digits and ".csv" make 5 + 17 + 4 = 26 characters, so the suffix starts at 22.
    ASSERT_EQ(name.size(), std::string("book_").size() + 17 + std::string(".csv").size()) << name;
    EXPECT_EQ(name.substr(0, 5), "book_");
    EXPECT_EQ(name.substr(22), ".csv");
    const std::string stamp = name.substr(5, 17);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    // The local date and hour of the reading (unless the hour turned meanwhile).
    std::tm local{};
    localtime_r(&before, &local);
    char hour[16];
    std::strftime(hour, sizeof hour, "%Y%m%d%H", &local);
    const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // to_time_t counts seconds, so equal quotients by 3600 mean that both readings fell in one
    // hour.
    if (after / 3600 == before / 3600) {
        EXPECT_EQ(stamp.substr(0, 10), hour);
    }
}

}  // namespace
