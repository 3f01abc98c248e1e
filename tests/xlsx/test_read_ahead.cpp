// The thread that inflates a large sheet part ahead of its cursor: the rows
// come out as they are stored, its errors reach next(), and a cursor lets go
// of it however it ends.

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>
#include <tuple>

#include "failing_reads.h"
#include "reader_test_util.h"

using namespace testsupport;
using readertest::error_text;
using readertest::read_rows;
using Rows = std::vector<std::string>;

namespace {

// 40,000 rows: about 3 MiB once inflated, so read ahead in many buffers.
constexpr int kRows = 40000;

std::string tall_data(int rows) {
    std::string data;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is><t>row " + n + "</t></is></c><c r=\"C" + n + "\"><v>" + n + ".5</v></c></row>";
    }
    return data;
}

Rows tall_rows(int rows) {
    Rows out;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        out.push_back(n + " len=3: A=int:" + n + " B=text:row " + n + " C=real:" + n + ".5");
    }
    return out;
}

class ReadAhead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        tall_ = readertest::one_sheet_book(*dir_, worksheet_xml(tall_data(kRows)));
    }
    static void TearDownTestSuite() { delete dir_; }
    static TempDir* dir_;
    static std::filesystem::path tall_;
};

TempDir* ReadAhead::dir_ = nullptr;
std::filesystem::path ReadAhead::tall_;

TEST_F(ReadAhead, RowsComeOutAsStored) {
    EXPECT_EQ(readertest::sheet_rows(tall_), tall_rows(kRows));
}

TEST_F(ReadAhead, CursorsOnOnePackageReadInTurns) {
    auto workbook = xlsx::Workbook::open(tall_, xlsx::Mode::CachedValues);
    xlsx::RowCursor first(workbook->worksheets()[0]);
    xlsx::RowCursor second(workbook->worksheets()[0]);
    Rows a, b;
    // The second one goes three rows for each of the first one's, so that their threads overlap.
    for (bool more = true; more;) {
        more = false;
        if (first.next()) {
            a.push_back(readertest::describe_row(first));
            more = true;
        }
        for (int i = 0; i < 3 && second.next(); ++i) {
            b.push_back(readertest::describe_row(second));
            more = true;
        }
    }
    EXPECT_EQ(a, tall_rows(kRows));
    EXPECT_EQ(b, tall_rows(kRows));
}

// Damages the entry of `part` in the package at `zip`: its CRC, or its data cut to half.
enum class Damage { Crc, HalfTheData };

void damage(const std::filesystem::path& zip, const std::string& part, Damage what) {
    std::string bytes = read_file(zip);
    const auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    const auto halve = [&](size_t at) {
        const uint32_t size = static_cast<uint32_t>(u16(at) | u16(at + 2) << 16) / 2;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(size >> (8 * i));
    };
    // The central directory's record, and for the size the local header too.
    for (const auto& [signature, name_at, crc_at, size_at] :
         {std::tuple{std::string("PK\x01\x02", 4), 46, 16, 20}, std::tuple{std::string("PK\x03\x04", 4), 30, 0, 18}}) {
        const size_t length_at = static_cast<size_t>(name_at) - (signature[2] == 1 ? 18 : 4);
        for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            if (bytes.compare(at + static_cast<size_t>(name_at), u16(at + length_at), part) != 0) continue;
            if (what == Damage::Crc && crc_at) bytes[at + static_cast<size_t>(crc_at)] ^= 0x55;
            if (what == Damage::HalfTheData) halve(at + static_cast<size_t>(size_at));
        }
    }
    write_file(zip, bytes);
}

TEST_F(ReadAhead, AnInflatingErrorReachesNextAfterTheRowsBeforeIt) {
    std::string texts[2];
    for (const int rows : {300, kRows}) {  // read in one piece, and read ahead
        const auto path = readertest::one_sheet_book(*dir_, worksheet_xml(tall_data(rows)), std::nullopt,
                                                     std::nullopt, false, std::to_string(rows) + ".xlsx");
        damage(path, "xl/worksheets/sheet1.xml", Damage::HalfTheData);
        auto workbook = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
        xlsx::RowCursor cursor(workbook->worksheets()[0]);
        Rows seen;
        const std::string text = error_text([&] {
            while (cursor.next()) seen.push_back(readertest::describe_row(cursor));
        });
        EXPECT_EQ(text.rfind("cannot read xl/worksheets/sheet1.xml: ", 0), 0u) << text;
        const Rows all = tall_rows(rows);
        ASSERT_LT(seen.size(), all.size());
        EXPECT_EQ(seen, Rows(all.begin(), all.begin() + static_cast<ptrdiff_t>(seen.size())));
        EXPECT_GT(seen.size(), static_cast<size_t>(rows / 4));
        EXPECT_EQ(error_text([&] { cursor.next(); }), text);
        texts[rows == kRows] = text;
    }
    EXPECT_EQ(texts[1], texts[0]);
}

// The file fails with EIO halfway through the part, as a disk or a network
// share may: a FileSystemError with the system's code, after the rows before it.
TEST_F(ReadAhead, ASystemReadErrorReachesNextAsAFileSystemError) {
    for (const int rows : {5000, 20000}) {  // inflated by the reader itself (less than 1 MiB), and read ahead
        SCOPED_TRACE(rows);
        const auto path = readertest::one_sheet_book(*dir_, noisy_sheet_xml(rows), std::nullopt, std::nullopt, false,
                                                     "noisy" + std::to_string(rows) + ".xlsx");
        FailingReads reads;
        const auto costs = reads.measure(path);
        reads.fail_after(reads.delivered() + costs.opening + costs.sheet_pass / 2);
        auto workbook = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
        xlsx::RowCursor cursor(workbook->worksheets()[0]);
        Rows seen;
        std::string text;
        try {
            while (cursor.next()) seen.push_back(readertest::describe_row(cursor));
            ADD_FAILURE() << "no error";
        } catch (const xlsx::FileSystemError& e) {
            EXPECT_EQ(e.code(), std::error_code(EIO, std::system_category()));
            text = e.what();
        }
        EXPECT_EQ(text, "cannot read xl/worksheets/sheet1.xml of " + path.string() + ": " +
                            std::error_code(EIO, std::system_category()).message());
        ASSERT_GT(seen.size(), 0u);
        ASSERT_LT(seen.size(), static_cast<size_t>(rows));
        for (size_t i = 0; i < seen.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            ASSERT_EQ(seen[i], n + " len=2: A=int:" + n + " B=text:" + noise_text(static_cast<int>(i + 1)));
        }
        EXPECT_THROW(cursor.next(), xlsx::FileSystemError);
    }
}

TEST_F(ReadAhead, AChecksumErrorReachesNextAtTheEndOfThePart) {
    // The rows end a part before its checksum is seen; a part without rows is read to its end.
    std::string other;
    for (int i = 0; i < 100000; ++i) other += "<o:e xmlns:o=\"urn:other\" n=\"" + std::to_string(i) + "\"/>";
    const auto path = readertest::one_sheet_book(
        *dir_, "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + other + "</worksheet>",
        std::nullopt, std::nullopt, false, "crc.xlsx");
    damage(path, "xl/worksheets/sheet1.xml", Damage::Crc);
    auto workbook = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
    xlsx::RowCursor cursor(workbook->worksheets()[0]);
    EXPECT_EQ(error_text([&] { cursor.next(); }), "cannot read xl/worksheets/sheet1.xml: CRC error");
}

TEST_F(ReadAhead, CursorsLetGoWheneverTheyEnd) {
    auto workbook = xlsx::Workbook::open(tall_, xlsx::Mode::CachedValues);
    const xlsx::Sheet& sheet = workbook->worksheets()[0];
    {
        xlsx::RowCursor unread(sheet);
    }
    {
        // Its thread has filled every buffer and waits for room.
        xlsx::RowCursor early(sheet);
        ASSERT_TRUE(early.next());
        EXPECT_EQ(early.row(), 1u);
    }
    xlsx::RowCursor open_at_close(sheet);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(open_at_close.next());
    workbook->close();
    EXPECT_EQ(error_text([&] { open_at_close.next(); }), "workbook is closed");

    auto dropped = xlsx::Workbook::open(tall_, xlsx::Mode::CachedValues);
    auto outliving = std::make_unique<xlsx::RowCursor>(dropped->worksheets()[0]);
    ASSERT_TRUE(outliving->next());
    dropped.reset();
    EXPECT_EQ(error_text([&] { outliving->next(); }), "workbook is closed");
}

}  // namespace
