// Generates the benchmark workbooks, deterministically (fixed seeds).
//
//   tabulon-bench-gen OUTDIR
//
// Each case is a folder holding its workbook(s), ready for `tabulon-bench convert`:
//   tall         100,000 rows x 20 columns: integers, doubles, shared texts (Japanese, commas,
//                quotes, line feeds), date-formatted numbers, booleans, formulas with cached results
//   tall_inline  the same with inline strings
//   tall4, tall16  the tall sheet with 4x and 16x the rows (16x as two sheets of 800,000 rows,
//                since a sheet holds at most 1,048,576 rows)
//   sparse       declared used range A1:XFD1048576 with a few hundred values scattered in the
//                block of the tall sheet
//   wide         200 rows x 16,384 columns
//   folder200    200 small workbooks of 3 sheets each (50 rows x 20 columns)
//   single600k   one workbook with as many cells as folder200 (30,000 rows x 20 columns)
// and small workbooks whose cost is all in the reading:
//   long_sst, long_workbook, long_styles  one attribute of 60 M characters on the root element of
//                the shared text part, the workbook part, the styles part
//   long_utf16, long_latin1, long_utf8  the same on a worksheet part in UTF-16 (20 M characters),
//                ISO-8859-1 (40 M) and UTF-8 (60 M)
//   long_utf16_100m  a UTF-16 worksheet part with an attribute of 100 M characters: one piece of
//                markup longer than the reader accepts
//   yes_no_4m    a shared text table of 4,000,000 entries alternating "Yes" and "No"
//   anchors5000  5,000 shared formulas, each anchor with 100 KB of formula text and a stored result
//   huge_record  100 cells in one row showing one shared text of 10,000,000 bytes
//   wide_row_str  one row of 40 cells, each a stored text (t="str") of 50 MiB
//   deep_sst     a shared text table of one entry, then 20,000,000 nested <a> elements
//   deep_utf16   the same nesting in a UTF-16 worksheet part, before its rows
//   ns_decls, ns_decls_sst  50,000 nested elements, each declaring 1,000 namespace prefixes, in a
//                UTF-8 worksheet part, in the shared text table
//   sst_5m       a shared text table of 5,000,000 unique entries of 40 characters, and a sheet
//                showing a few of them
//   format_codes  two number format codes of 1,000,000 "[" each (one without "]", one a date code
//                ending in one "]"), named by 100,000 cell formats
//   format_ids   200,000 number formats whose ids all fall into one bucket of a hash table of
//                libstdc++, named by 50,000 cell formats
//   ns_prefixes, ns_prefixes_sst  an element declaring 14,900 namespace prefixes, holding 5,000,000
//                empty elements in the first-declared prefix: in a UTF-8 worksheet part, in the
//                shared text table
//   ns_undeclared  the same in the worksheet part, the empty elements in a prefix never declared
//   anchors_collide  30,000 shared formulas whose indices all fall into one bucket of a hash table
//                of libstdc++, and 1,000,000 cells without a stored result sharing the first one
//   sheets_15k, sheets_150k  15,000 and 150,000 sheets, all naming one empty worksheet part
//   window_60k   60,000 sheets, all naming one worksheet part of one cell: a run through the
//                window of 60,004 progress lines
//   names_collide  a sheet of one row and 65,536 empty entries that nothing references, whose names
//                (as they are and folded) all share one value of libstdc++'s std::hash<std::string>
//   names_plain  the same with names of the same length that do not
// Existing cases are kept, so the cache is generated once.

#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string column_name(int col) {
    std::string name;
    while (col > 0) {
        const int rem = (col - 1) % 26;
        name.insert(name.begin(), static_cast<char>('A' + rem));
        col = (col - 1) / 26;
    }
    return name;
}

std::string xml_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// A pool of texts: Japanese words, commas, quotes and line feeds.
std::vector<std::string> text_pool(size_t count, uint64_t seed) {
    static const char* const words[] = {"商品", "東京都", "株式会社", "請求書", "見積", "在庫",
                                        "担当者", "サンプル", "ｶﾀｶﾅ", "データ", "合計", "備考"};
    std::mt19937_64 rng(seed);
    std::vector<std::string> pool;
    pool.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string s = words[rng() % 12];
        s += std::to_string(i);
        switch (rng() % 4) {
            case 0: s += ", "; s += words[rng() % 12]; break;
            case 1: s += " \"特価\" "; s += words[rng() % 12]; break;
            case 2: s += "\n"; s += words[rng() % 12]; s += " line2"; break;
            default: s += " plain ascii text"; break;
        }
        pool.push_back(std::move(s));
    }
    return pool;
}

enum class Encoding { Utf8, Utf16, Latin1 };

// A part written through a buffer, from UTF-8 text, in `encoding` (UTF-16 little-endian after a
// byte order mark). Only characters of the Basic Multilingual Plane occur, only Latin-1 ones for
// Latin-1.
class XmlFile {
public:
    explicit XmlFile(const fs::path& path, Encoding encoding = Encoding::Utf8)
        : path_(path), out_(path, std::ios::binary), encoding_(encoding) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
        buf_.reserve(1 << 20);
        if (encoding == Encoding::Utf16) buf_ = "\xFF\xFE";
    }
    XmlFile& operator<<(std::string_view s) {
        if (encoding_ == Encoding::Utf8) buf_ += s;
        else append_encoded(s);
        flush_if_full();
        return *this;
    }
    XmlFile& operator<<(const std::string& s) { return *this << std::string_view(s); }
    XmlFile& operator<<(const char* s) { return *this << std::string_view(s); }
    XmlFile& operator<<(long long n) {
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
        return *this << std::string_view(tmp, static_cast<size_t>(r.ptr - tmp));
    }
    XmlFile& operator<<(double d) {
        char tmp[64];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, d);
        return *this << std::string_view(tmp, static_cast<size_t>(r.ptr - tmp));
    }
    // `s` written `times` times over.
    XmlFile& repeat(std::string_view s, long long times) {
        for (long long i = 0; i < times; ++i) *this << s;
        return *this;
    }
    void close() {
        flush();
        out_.close();
        if (!out_) throw std::runtime_error("cannot write " + path_.string());
    }

private:
    void append_encoded(std::string_view xml) {
        for (size_t i = 0; i < xml.size();) {
            const auto b = static_cast<unsigned char>(xml[i]);
            const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
            uint32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : b & 0x0F;
            for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(xml[i + k]) & 0x3F);
            i += static_cast<size_t>(length);
            buf_ += static_cast<char>(cp & 0xFF);
            if (encoding_ == Encoding::Utf16) buf_ += static_cast<char>(cp >> 8);
            flush_if_full();
        }
    }
    void flush_if_full() {
        if (buf_.size() > (1 << 20) - 4096) flush();
    }
    void flush() {
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }
    fs::path path_;
    std::ofstream out_;
    Encoding encoding_;
    std::string buf_;
};

struct SheetFile {
    std::string title;
    fs::path xml;  // the part's content, written to a temporary file
};

// An attribute of `length` characters on the root element of `xml`.
std::string with_long_attribute(std::string xml, size_t length) {
    const size_t root = xml.find('<', xml.find("?>") + 2);
    xml.insert(xml.find('>', root), " a=\"" + std::string(length, 'x') + "\"");
    return xml;
}

// A root attribute of `length` characters on the part named `part`, when write_package makes it.
struct LongAttribute {
    std::string part;
    size_t length = 0;
};

// What a package may have besides: a styles part of its own in place of the small one, one
// worksheet part (the first sheet's) that every sheet of the workbook names, and empty entries
// of the names given that nothing references.
struct PackageExtras {
    const fs::path* styles = nullptr;
    bool one_sheet_part = false;
    const std::vector<std::string>* empty_entries = nullptr;
};

void write_package(const fs::path& path, const std::vector<SheetFile>& sheets, const fs::path* sst,
                   const LongAttribute& long_attribute = {}, const PackageExtras& extras = {}) {
    std::string styles = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><styleSheet xmlns=")") + kMainNs +
        R"("><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/><xf numFmtId="22" applyNumberFormat="1"/></cellXfs></styleSheet>)";
    std::string types = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>)";
    std::string root = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns=")") +
                       kPkgRelNs + R"("><Relationship Id="rId1" Type=")" + kRelType +
                       R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    std::string wb = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns=")") + kMainNs +
                     "\" xmlns:r=\"" + kRelNs + "\"><sheets>";
    std::string rels = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns=")") +
                       kPkgRelNs + "\">";
    const size_t parts = extras.one_sheet_part ? std::min<size_t>(sheets.size(), 1) : sheets.size();
    for (size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        wb += "<sheet name=\"" + sheets[i].title + "\" sheetId=\"" + n + "\" r:id=\"rId" + (i < parts ? n : "1") + "\"/>";
        if (i < parts)
            rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelType + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    }
    wb += "</sheets></workbook>";
    rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRelType + "styles\" Target=\"styles.xml\"/>";
    if (sst) rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRelType + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    rels += "</Relationships>";
    if (long_attribute.part == "xl/workbook.xml") wb = with_long_attribute(std::move(wb), long_attribute.length);
    if (long_attribute.part == "xl/styles.xml") styles = with_long_attribute(std::move(styles), long_attribute.length);

    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("cannot create " + path.string());
    const std::vector<std::string> keep{types, root, wb, rels, styles};
    auto add_buffer = [&](const char* name, const std::string& data) {
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        if (!s || zip_file_add(z, name, s, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip add failed");
    };
    auto add_file = [&](const std::string& name, const fs::path& file) {
        zip_source_t* s = zip_source_file(z, file.c_str(), 0, -1);
        if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip add failed");
    };
    add_buffer("[Content_Types].xml", keep[0]);
    add_buffer("_rels/.rels", keep[1]);
    add_buffer("xl/workbook.xml", keep[2]);
    add_buffer("xl/_rels/workbook.xml.rels", keep[3]);
    if (extras.styles) add_file("xl/styles.xml", *extras.styles);
    else add_buffer("xl/styles.xml", keep[4]);
    if (sst) add_file("xl/sharedStrings.xml", *sst);
    for (size_t i = 0; i < parts; ++i)
        add_file("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheets[i].xml);
    const std::string empty;
    if (extras.empty_entries)
        for (const std::string& name : *extras.empty_entries) add_buffer(name.c_str(), empty);
    if (zip_close(z) != 0) throw std::runtime_error(std::string("zip close failed: ") + zip_strerror(z));
}

void write_sst(const fs::path& path, const std::vector<std::string>& pool) {
    XmlFile f(path);
    f << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns=")" << kMainNs << "\" count=\""
      << static_cast<long long>(pool.size()) << "\" uniqueCount=\"" << static_cast<long long>(pool.size()) << "\">";
    for (const auto& s : pool) f << "<si><t xml:space=\"preserve\">" << xml_text(s) << "</t></si>";
    f << "</sst>";
    f.close();
}

// The tall sheet's rows: 20 columns of mixed kinds.
void write_tall_sheet(const fs::path& path, long long rows, bool inline_strings,
                      const std::vector<std::string>& pool, uint64_t seed) {
    std::mt19937_64 rng(seed);
    XmlFile f(path);
    f << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns=")" << kMainNs
      << "\" xmlns:r=\"" << kRelNs << "\"><dimension ref=\"A1:T" << rows << "\"/><sheetData>";
    std::vector<std::string> cols;
    for (int c = 1; c <= 20; ++c) cols.push_back(column_name(c));
    auto text_cell = [&](const std::string& ref, const std::string& text, size_t index) {
        if (inline_strings) f << "<c r=\"" << ref << "\" t=\"inlineStr\"><is><t>" << xml_text(text) << "</t></is></c>";
        else f << "<c r=\"" << ref << "\" t=\"s\"><v>" << static_cast<long long>(index) << "</v></c>";
    };
    for (long long r = 1; r <= rows; ++r) {
        const std::string rs = std::to_string(r);
        f << "<row r=\"" << r << "\" spans=\"1:20\">";
        for (int c = 0; c < 20; ++c) {
            const std::string ref = cols[c] + rs;
            switch (c % 10) {
                case 0: f << "<c r=\"" << ref << "\"><v>" << static_cast<long long>(rng() % 1000000) << "</v></c>"; break;
                case 1: f << "<c r=\"" << ref << "\"><v>" << (static_cast<double>(rng() % 10000000) / 1000.0) << "</v></c>"; break;
                case 2: { const size_t i = rng() % pool.size(); text_cell(ref, pool[i], i); break; }
                case 3: f << "<c r=\"" << ref << "\" s=\"1\"><v>" << static_cast<long long>(40000 + rng() % 8000) << "</v></c>"; break;
                case 4: f << "<c r=\"" << ref << "\"><f>" << cols[c - 4] << rs << "*2</f><v>" << static_cast<long long>(rng() % 2000000) << "</v></c>"; break;
                case 5: f << "<c r=\"" << ref << "\" t=\"b\"><v>" << static_cast<long long>(rng() % 2) << "</v></c>"; break;
                case 6: { const size_t i = rng() % pool.size(); text_cell(ref, pool[i], i); break; }
                case 7: f << "<c r=\"" << ref << "\"><v>" << static_cast<long long>(rng() >> 2) << "</v></c>"; break;
                case 8: f << "<c r=\"" << ref << "\" s=\"2\"><v>" << (40000.0 + static_cast<double>(rng() % 86400000) / 86400000.0) << "</v></c>"; break;
                default: f << "<c r=\"" << ref << "\" t=\"str\"><f>" << cols[c - 7] << rs << "&amp;\"x\"</f><v>" << xml_text(pool[rng() % pool.size()]) << "x</v></c>"; break;
            }
        }
        f << "</row>";
    }
    f << "</sheetData></worksheet>";
    f.close();
}

void make_tall(const fs::path& dir, const std::string& name, long long rows, bool inline_strings,
               const fs::path& tmp, int sheet_count = 1) {
    fs::create_directories(dir);
    const auto pool = text_pool(5000, 7);
    std::vector<SheetFile> sheets;
    for (int s = 0; s < sheet_count; ++s) {
        const fs::path sheet = tmp / ("sheet" + std::to_string(s) + ".xml");
        write_tall_sheet(sheet, rows, inline_strings, pool, 11 + static_cast<uint64_t>(s));
        sheets.push_back({sheet_count == 1 ? "Data" : "Data" + std::to_string(s + 1), sheet});
    }
    if (inline_strings) {
        write_package(dir / (name + ".xlsx"), sheets, nullptr);
    } else {
        const fs::path sst = tmp / "sst.xml";
        write_sst(sst, pool);
        write_package(dir / (name + ".xlsx"), sheets, &sst);
    }
}

void make_sparse(const fs::path& dir, const fs::path& tmp) {
    fs::create_directories(dir);
    std::mt19937_64 rng(23);
    // A few hundred values scattered in the block of the tall sheet, rows in order.
    std::vector<std::pair<long long, int>> positions;
    for (int i = 0; i < 400; ++i) positions.emplace_back(1 + static_cast<long long>(rng() % 100000), 1 + static_cast<int>(rng() % 20));
    positions.emplace_back(100000, 20);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const fs::path sheet = tmp / "sheet.xml";
    XmlFile f(sheet);
    f << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns=")" << kMainNs
      << "\" xmlns:r=\"" << kRelNs << "\"><dimension ref=\"A1:XFD1048576\"/><sheetData>";
    long long open_row = 0;
    for (const auto& [r, c] : positions) {
        if (r != open_row) {
            if (open_row) f << "</row>";
            f << "<row r=\"" << r << "\">";
            open_row = r;
        }
        f << "<c r=\"" << column_name(c) << r << "\"><v>" << static_cast<long long>(rng() % 1000) << "</v></c>";
    }
    if (open_row) f << "</row>";
    f << "</sheetData></worksheet>";
    f.close();
    write_package(dir / "sparse.xlsx", {{"Sparse", sheet}}, nullptr);
}

void make_wide(const fs::path& dir, const fs::path& tmp) {
    fs::create_directories(dir);
    std::mt19937_64 rng(31);
    std::vector<std::string> cols;
    for (int c = 1; c <= 16384; ++c) cols.push_back(column_name(c));
    const fs::path sheet = tmp / "sheet.xml";
    XmlFile f(sheet);
    f << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns=")" << kMainNs
      << "\" xmlns:r=\"" << kRelNs << "\"><dimension ref=\"A1:XFD200\"/><sheetData>";
    for (long long r = 1; r <= 200; ++r) {
        f << "<row r=\"" << r << "\">";
        const std::string rs = std::to_string(r);
        for (int c = 0; c < 16384; ++c) {
            if (c % 2) f << "<c r=\"" << cols[c] << rs << "\"><v>" << (static_cast<double>(rng() % 100000) / 100.0) << "</v></c>";
            else f << "<c r=\"" << cols[c] << rs << "\"><v>" << static_cast<long long>(rng() % 100000) << "</v></c>";
        }
        f << "</row>";
    }
    f << "</sheetData></worksheet>";
    f.close();
    write_package(dir / "wide.xlsx", {{"Wide", sheet}}, nullptr);
}

void make_folder(const fs::path& dir, const fs::path& tmp) {
    fs::create_directories(dir);
    const auto pool = text_pool(200, 41);
    const fs::path sst = tmp / "sst.xml";
    write_sst(sst, pool);
    for (int i = 0; i < 200; ++i) {
        std::vector<SheetFile> sheets;
        for (int s = 0; s < 3; ++s) {
            const fs::path sheet = tmp / ("sheet" + std::to_string(s) + ".xml");
            write_tall_sheet(sheet, 50, false, pool, 1000 + static_cast<uint64_t>(i * 3 + s));
            sheets.push_back({"Sheet" + std::to_string(s + 1), sheet});
        }
        char name[32];
        std::snprintf(name, sizeof name, "book%03d.xlsx", i + 1);
        write_package(dir / name, sheets, &sst);
    }
}

std::string declaration(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16: return R"(<?xml version="1.0" encoding="UTF-16" standalone="yes"?>)";
        case Encoding::Latin1: return R"(<?xml version="1.0" encoding="ISO-8859-1" standalone="yes"?>)";
        default: return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    }
}

// The start of a worksheet part up to its first row, and its end.
std::string sheet_start(Encoding encoding) {
    return declaration(encoding) + "<worksheet xmlns=\"" + kMainNs + "\"><sheetData>";
}
constexpr const char* kSheetEnd = "</sheetData></worksheet>";

std::string sst_start(long long count, long long unique) {
    return declaration(Encoding::Utf8) + "<sst xmlns=\"" + kMainNs + "\" count=\"" + std::to_string(count) +
           "\" uniqueCount=\"" + std::to_string(unique) + "\">";
}

// Writes `xml`, given in UTF-8, to `path` in `encoding`.
void write_encoded(const fs::path& path, const std::string& xml, Encoding encoding) {
    XmlFile f(path, encoding);
    f << xml;
    f.close();
}

// A workbook of one small sheet (a number, a shared text, an inline text) in which `part` carries
// a root attribute of `length` characters; the worksheet part is written in `encoding`.
void make_long_attribute(const fs::path& dir, const std::string& name, const std::string& part, size_t length,
                         Encoding encoding, const fs::path& tmp) {
    fs::create_directories(dir);
    const std::string text = encoding == Encoding::Latin1 ? "café" : "café 東京";
    std::string sheet = sheet_start(encoding) +
                        "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
                        "<c r=\"C1\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>" + kSheetEnd;
    std::string sst = sst_start(1, 1) + "<si><t>shared text</t></si></sst>";
    if (part == "xl/worksheets/sheet1.xml") sheet = with_long_attribute(std::move(sheet), length);
    if (part == "xl/sharedStrings.xml") sst = with_long_attribute(std::move(sst), length);
    const fs::path sheet_file = tmp / "sheet.xml";
    const fs::path sst_file = tmp / "sst.xml";
    write_encoded(sheet_file, sheet, encoding);
    write_encoded(sst_file, sst, Encoding::Utf8);
    write_package(dir / (name + ".xlsx"), {{"Sheet1", sheet_file}}, &sst_file, {part, length});
}

// A shared text table of 4,000,000 entries alternating "Yes" and "No", as a writer makes that does
// not de-duplicate texts, and a sheet showing a few of them.
void make_yes_no(const fs::path& dir, const fs::path& tmp) {
    fs::create_directories(dir);
    constexpr long long kEntries = 4000000;
    const fs::path sst = tmp / "sst.xml";
    {
        XmlFile f(sst);
        f << sst_start(kEntries, kEntries);
        for (long long i = 0; i < kEntries; ++i) f << (i % 2 ? "<si><t>No</t></si>" : "<si><t>Yes</t></si>");
        f << "</sst>";
        f.close();
    }
    const fs::path sheet = tmp / "sheet.xml";
    XmlFile f(sheet);
    f << sheet_start(Encoding::Utf8);
    for (long long r = 1; r <= 4; ++r) {
        f << "<row r=\"" << r << "\">";
        const long long picks[] = {r - 1, kEntries / 2 + r, kEntries - r};
        for (int c = 0; c < 3; ++c)
            f << "<c r=\"" << column_name(c + 1) << r << "\" t=\"s\"><v>" << picks[c] << "</v></c>";
        f << "</row>";
    }
    f << kSheetEnd;
    f.close();
    write_package(dir / "yes_no_4m.xlsx", {{"Answers", sheet}}, &sst);
}

// 5,000 rows, each with a shared formula anchored in column A (100 KB of formula text, ref A:D of
// the row) and three cells sharing it; every cell stores its result.
void make_anchors(const fs::path& dir, const fs::path& tmp) {
    fs::create_directories(dir);
    const fs::path sheet = tmp / "sheet.xml";
    XmlFile f(sheet);
    f << sheet_start(Encoding::Utf8);
    std::string formula;
    for (long long r = 1; r <= 5000; ++r) {
        const std::string rs = std::to_string(r);
        const std::string term = "E" + rs + "*2+";
        formula.clear();
        while (formula.size() + term.size() < 100000) formula += term;
        formula += "0";
        const long long si = r - 1;
        f << "<row r=\"" << r << "\"><c r=\"A" << rs << "\"><f t=\"shared\" ref=\"A" << rs << ":D" << rs
          << "\" si=\"" << si << "\">" << formula << "</f><v>" << r << "</v></c>";
        for (const char* column : {"B", "C", "D"})
            f << "<c r=\"" << column << rs << "\"><f t=\"shared\" si=\"" << si << "\"/><v>" << r * 2 << "</v></c>";
        f << "</row>";
    }
    f << kSheetEnd;
    f.close();
    write_package(dir / "anchors5000.xlsx", {{"Formulas", sheet}}, nullptr);
}

// One row of 100 cells, each showing the same shared text of 10,000,000 bytes (ending in a comma,
// so each field is quoted): a record of 1,000,000,301 bytes.
void make_huge_record(const fs::path& dir, const fs::path& tmp) {
    fs::create_directories(dir);
    const std::string text = std::string(9999999, 'x') + ",";
    const fs::path sst = tmp / "sst.xml";
    write_encoded(sst, sst_start(100, 1) + "<si><t>" + text + "</t></si></sst>", Encoding::Utf8);
    std::string row = "<row r=\"1\">";
    for (int c = 1; c <= 100; ++c) row += "<c r=\"" + column_name(c) + "1\" t=\"s\"><v>0</v></c>";
    const fs::path sheet = tmp / "sheet.xml";
    write_encoded(sheet, sheet_start(Encoding::Utf8) + row + "</row>" + kSheetEnd, Encoding::Utf8);
    write_package(dir / "huge_record.xlsx", {{"Record", sheet}}, &sst);
}

// One row of 40 cells, each a stored text (t="str") of 50 MiB of "x": a record of 2,097,152,121
// bytes, from a workbook of about 2 MB.
void make_wide_row_str(const fs::path& dir, const fs::path& tmp) {
    fs::create_directories(dir);
    const fs::path sheet = tmp / "sheet.xml";
    const std::string block(1 << 20, 'x');
    XmlFile f(sheet);
    f << sheet_start(Encoding::Utf8) << "<row r=\"1\">";
    for (int c = 1; c <= 40; ++c) {
        f << "<c r=\"" << column_name(c) << "1\" t=\"str\"><v>";
        for (int mib = 0; mib < 50; ++mib) f << block;
        f << "</v></c>";
    }
    f << "</row>" << kSheetEnd;
    f.close();
    write_package(dir / "wide_row_str.xlsx", {{"Row", sheet}}, nullptr);
}

// The row of a sheet that shows the first shared text.
constexpr const char* kSharedTextRow = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";

// A workbook of one sheet showing the one entry of its shared text table, where `nesting` elements
// are opened and closed: in the shared text table after its entry, or in the worksheet part (in
// `encoding`) before its rows.
struct Nesting {
    std::string open, close;
    long long depth;
    bool in_sheet;
    Encoding encoding;
    std::string inner = {};  // written `inner_count` times inside the innermost element
    long long inner_count = 0;
};

void make_nested(const fs::path& dir, const std::string& name, const Nesting& nesting, const fs::path& tmp) {
    fs::create_directories(dir);
    const fs::path sst = tmp / "sst.xml";
    const fs::path sheet = tmp / "sheet.xml";
    XmlFile table(sst);
    table << sst_start(1, 1) << "<si><t>shared text</t></si>";
    XmlFile part(sheet, nesting.encoding);
    part << declaration(nesting.encoding) << "<worksheet xmlns=\"" << kMainNs << "\">";
    XmlFile& nested = nesting.in_sheet ? part : table;
    nested.repeat(nesting.open, nesting.depth).repeat(nesting.inner, nesting.inner_count).repeat(nesting.close, nesting.depth);
    (table << "</sst>").close();
    (part << "<sheetData>" << kSharedTextRow << kSheetEnd).close();
    write_package(dir / (name + ".xlsx"), {{"Sheet1", sheet}}, &sst);
}

// The start tag of an element declaring `count` namespace prefixes.
std::string declaring_tag(int count) {
    std::string tag = "<a";
    for (int i = 0; i < count; ++i) tag += " xmlns:p" + std::to_string(i) + "=\"u\"";
    return tag + ">";
}

// 5,000,000 unique entries of 40 characters each (200,000,000 bytes of text) and a sheet showing
// twelve of them.
void make_sst_5m(const fs::path& dir, const fs::path& tmp) {
    fs::create_directories(dir);
    constexpr long long kEntries = 5000000;
    static const char* const tails[] = {"of the customer ledger,", "for the quarterly plan;", "kept in the old archive",
                                        "copied from the invoice", "noted by the warehouse:"};
    const fs::path sst = tmp / "sst.xml";
    {
        XmlFile f(sst);
        f << sst_start(kEntries, kEntries);
        char entry[64];
        for (long long i = 0; i < kEntries; ++i) {
            // "entry 0001234 " and a tail of 26: 40 characters.
            std::snprintf(entry, sizeof entry, "entry %07lld %-26s", i, tails[i % 5]);
            f << "<si><t>" << std::string(entry, 40) << "</t></si>";
        }
        f << "</sst>";
        f.close();
    }
    // One row of twelve cells, from the first entry to the last.
    std::string row = "<row r=\"1\">";
    for (int c = 0; c < 12; ++c)
        row += "<c r=\"" + column_name(c + 1) + "1\" t=\"s\"><v>" + std::to_string(c * (kEntries - 1) / 11) + "</v></c>";
    const fs::path sheet = tmp / "sheet.xml";
    write_encoded(sheet, sheet_start(Encoding::Utf8) + row + "</row>" + kSheetEnd, Encoding::Utf8);
    write_package(dir / "sst_5m.xlsx", {{"Texts", sheet}}, &sst);
}

// The bucket count of a libstdc++ hash table of Key after `count` insertions: keys that are
// multiples of it all fall into one bucket there (the hash of an integer is the integer itself).
template <class Key, class Value>
long long bucket_count_after(long long count) {
    std::unordered_map<Key, Value> table;
    for (long long i = 0; i < count; ++i) table.try_emplace(static_cast<Key>(i));
    return static_cast<long long>(table.bucket_count());
}

// A styles part: the number formats (id, code) given, then one cell format of the General
// format and then `xfs` naming the ids given in turn.
void write_styles(const fs::path& path, const std::vector<std::pair<long long, std::string>>& formats,
                  const std::vector<long long>& ids, long long xfs) {
    XmlFile f(path);
    f << declaration(Encoding::Utf8) << "<styleSheet xmlns=\"" << kMainNs << "\"><numFmts count=\""
      << static_cast<long long>(formats.size()) << "\">";
    for (const auto& [id, code] : formats) f << "<numFmt numFmtId=\"" << id << "\" formatCode=\"" << code << "\"/>";
    f << "</numFmts><cellXfs count=\"" << xfs + 1 << "\"><xf numFmtId=\"0\"/>";
    for (long long i = 0; i < xfs; ++i) f << "<xf numFmtId=\"" << ids[static_cast<size_t>(i) % ids.size()] << "\"/>";
    f << "</cellXfs></styleSheet>";
    f.close();
}

// A sheet of one row: the number 45000.5 in cells of the cell formats 1 to `styles`.
void write_styled_row(const fs::path& path, int styles) {
    XmlFile f(path);
    f << sheet_start(Encoding::Utf8) << "<row r=\"1\">";
    for (int s = 1; s <= styles; ++s) f << "<c r=\"" << column_name(s) << "1\" s=\"" << static_cast<long long>(s) << "\"><v>45000.5</v></c>";
    f << "</row>" << kSheetEnd;
    f.close();
}

// A workbook of the number formats and cell formats that write_styles makes of `formats`, `ids` and
// `xfs`, and a sheet of the number 45000.5 in the cell formats 1 to `row_styles`.
void make_styled(const fs::path& dir, const std::string& name, const std::vector<std::pair<long long, std::string>>& formats,
                 const std::vector<long long>& ids, long long xfs, int row_styles, const fs::path& tmp) {
    fs::create_directories(dir);
    const fs::path styles = tmp / "styles.xml";
    write_styles(styles, formats, ids, xfs);
    const fs::path sheet = tmp / "sheet.xml";
    write_styled_row(sheet, row_styles);
    write_package(dir / (name + ".xlsx"), {{"Formats", sheet}}, nullptr, {}, {.styles = &styles});
}

void make_format_codes(const fs::path& dir, const fs::path& tmp) {
    const std::string brackets(1000000, '[');
    make_styled(dir, "format_codes", {{164, brackets}, {165, "h" + brackets + "]"}}, {164, 165}, 100000, 2, tmp);
}

void make_format_ids(const fs::path& dir, const fs::path& tmp) {
    constexpr long long kFormats = 200000;
    const long long buckets = bucket_count_after<int64_t, std::string>(kFormats);
    std::vector<std::pair<long long, std::string>> formats;
    std::vector<long long> ids;
    for (long long k = 0; k < kFormats; ++k) {
        const long long id = 164 + k * buckets;
        formats.emplace_back(id, k % 2 ? "yyyy-mm-dd" : "0.00");
        ids.push_back(id);
    }
    make_styled(dir, "format_ids", formats, ids, 50000, 4, tmp);
}

void make_anchors_collide(const fs::path& dir, const fs::path& tmp) {
    fs::create_directories(dir);
    constexpr long long kAnchors = 30000;
    constexpr long long kSharingRows = 62500;  // of 16 cells each
    const long long buckets = bucket_count_after<uint32_t, int>(kAnchors);
    const fs::path sheet = tmp / "sheet.xml";
    XmlFile f(sheet);
    f << sheet_start(Encoding::Utf8);
    for (long long r = 1; r <= kAnchors; ++r)
        f << "<row r=\"" << r << "\"><c r=\"A" << r << "\"><f t=\"shared\" ref=\"A" << r << ":Q1048576\" si=\""
          << (r - 1) * buckets << "\">" << r << "</f><v>" << r << "</v></c></row>";
    for (long long r = kAnchors + 1; r <= kAnchors + kSharingRows; ++r) {
        f << "<row r=\"" << r << "\">";
        for (int c = 2; c <= 17; ++c) f << "<c r=\"" << column_name(c) << r << "\"><f t=\"shared\" si=\"0\"/></c>";
        f << "</row>";
    }
    f << kSheetEnd;
    f.close();
    write_package(dir / "anchors_collide.xlsx", {{"Formulas", sheet}}, nullptr);
}

// `count` sheets that all name one worksheet part holding `rows`.
void make_sheets(const fs::path& dir, const std::string& name, long long count, const fs::path& tmp,
                 const std::string& rows = "") {
    fs::create_directories(dir);
    const fs::path sheet = tmp / "sheet.xml";
    write_encoded(sheet, sheet_start(Encoding::Utf8) + rows + kSheetEnd, Encoding::Utf8);
    std::vector<SheetFile> sheets;
    for (long long i = 1; i <= count; ++i) sheets.push_back({"S" + std::to_string(i), sheet});
    write_package(dir / (name + ".xlsx"), sheets, nullptr, {}, {.one_sheet_part = true});
}

// libstdc++'s std::hash<std::string> on 64 bits (_Hash_bytes): the state starts at the seed ^
// length * kMul, and each 8-byte block k of the text (read as the machine reads it) turns it into
// (state ^ mix(k)) * kMul. mix is a bijection, so one block takes a given state to a given state;
// blocks of characters that fold to themselves that do so are found by trying many.
namespace libstdcxx_hash {
constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;
constexpr uint64_t kSeed = 0xc70f6907ULL;
constexpr uint64_t inverse(uint64_t a) {  // of an odd number, modulo 2^64 (Newton's iteration)
    uint64_t x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}
constexpr uint64_t kMulInverse = inverse(kMul);
static_assert(kMul * kMulInverse == 1);
uint64_t shift_mix(uint64_t v) { return v ^ (v >> 47); }  // its own inverse
uint64_t mix(uint64_t k) { return shift_mix(k * kMul) * kMul; }
uint64_t unmix(uint64_t m) { return shift_mix(m * kMulInverse) * kMulInverse; }
uint64_t block(const char* p) {
    uint64_t k;
    std::memcpy(&k, p, sizeof k);
    return k;
}
uint64_t step(uint64_t state, uint64_t k) { return (state ^ mix(k)) * kMul; }
}  // namespace libstdcxx_hash

// The characters of the names' variable part: each folds to itself.
constexpr std::string_view kNameChars = "0123456789abcdefghijklmnopqrstuvwxyz";
// The names: a prefix of two blocks, kUnits units of two blocks, each one of kUnitChoices, and a
// suffix: 16^4 = 65,536 names of 84 bytes.
constexpr int kUnits = 4;
constexpr int kUnitChoices = 16;
constexpr size_t kNames = [] {
    size_t n = 1;
    for (int u = 0; u < kUnits; ++u) n *= kUnitChoices;
    return n;
}();
constexpr std::string_view kCollidingPrefix = "xl/media/collide";
constexpr std::string_view kPlainPrefix = "xl/media/plain";
constexpr std::string_view kNameSuffix = ".bin";
constexpr size_t kNameLength = kCollidingPrefix.size() + 16 * kUnits + kNameSuffix.size();

// kUnitChoices units of 16 characters that all take `state` to one state, which replaces it.
std::vector<std::string> colliding_units(uint64_t& state) {
    using namespace libstdcxx_hash;
    std::array<bool, 256> allowed{};
    for (char c : kNameChars) allowed[static_cast<unsigned char>(c)] = true;
    std::string first(16, kNameChars[0]);
    const uint64_t target = step(step(state, block(first.data())), block(first.data() + 8));
    std::vector<std::string> units{first};
    // The first block counts up through kNameChars; the second is the one block that reaches the
    // target from there, taken when it is made of kNameChars (about one try in 6.6 million).
    std::string unit = first;
    while (units.size() < static_cast<size_t>(kUnitChoices)) {
        for (size_t i = 0; i < 8; ++i) {
            const size_t at = kNameChars.find(unit[i]) + 1;
            unit[i] = kNameChars[at % kNameChars.size()];
            if (at < kNameChars.size()) break;
        }
        const uint64_t k = unmix((target * kMulInverse) ^ step(state, block(unit.data())));
        char second[8];
        std::memcpy(second, &k, sizeof second);
        if (std::all_of(second, second + 8, [&](char c) { return allowed[static_cast<unsigned char>(c)]; })) {
            std::memcpy(unit.data() + 8, second, sizeof second);
            units.push_back(unit);
        }
    }
    state = target;
    return units;
}

std::vector<std::string> colliding_names() {
    using namespace libstdcxx_hash;
    uint64_t state = kSeed ^ (kNameLength * kMul);
    for (size_t at = 0; at < kCollidingPrefix.size(); at += 8) state = step(state, block(kCollidingPrefix.data() + at));
    std::vector<std::vector<std::string>> units;
    for (int u = 0; u < kUnits; ++u) units.push_back(colliding_units(state));
    std::vector<std::string> names;
    for (size_t i = 0; i < kNames; ++i) {
        std::string name(kCollidingPrefix);
        for (size_t u = 0, choice = i; u < units.size(); ++u, choice /= kUnitChoices)
            name += units[u][choice % kUnitChoices];
        names.push_back(name + std::string(kNameSuffix));
    }
    return names;
}

// As many names of the same length, counted up.
std::vector<std::string> plain_names() {
    std::vector<std::string> names;
    const int width = static_cast<int>(kNameLength - kPlainPrefix.size() - kNameSuffix.size());
    char digits[kNameLength + 1];
    for (size_t i = 0; i < kNames; ++i) {
        std::snprintf(digits, sizeof digits, "%0*zu", width, i);
        names.push_back(std::string(kPlainPrefix) + digits + std::string(kNameSuffix));
    }
    return names;
}

// The number of values of std::hash<std::string> among `names`, after checking that each name has
// kNameLength bytes and is its own folded form (lower case, no backslash, no leading "/"): the
// package's look-ups by folded name then hash the same texts.
size_t hash_values(const std::vector<std::string>& names) {
    std::set<size_t> values;
    for (const std::string& name : names) {
        if (name.size() != kNameLength || name.front() == '/' ||
            name.find_first_not_of(std::string(kNameChars) + "/.") != std::string::npos)
            throw std::runtime_error("not a name that folds to itself: " + name);
        values.insert(std::hash<std::string>{}(name));
    }
    return values.size();
}

void make_names(const fs::path& dir, const std::string& name, const std::vector<std::string>& names, const fs::path& tmp) {
    fs::create_directories(dir);
    const fs::path sheet = tmp / "sheet.xml";
    write_encoded(sheet, sheet_start(Encoding::Utf8) + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + kSheetEnd,
                  Encoding::Utf8);
    write_package(dir / (name + ".xlsx"), {{"Sheet1", sheet}}, nullptr, {}, {.empty_entries = &names});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tabulon-bench-gen OUTDIR\n";
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path tmp = out / ".tmp";
    try {
        fs::create_directories(tmp);
        auto make = [&](const std::string& name, auto&& build) {
            const fs::path dir = out / name;
            if (fs::exists(dir / ".done")) return;
            fs::remove_all(dir);
            std::cerr << "generating " << name << "\n";
            build(dir);
            std::ofstream(dir / ".done") << "ok\n";
        };
        make("tall", [&](const fs::path& d) { make_tall(d, "tall", 100000, false, tmp); });
        make("tall_inline", [&](const fs::path& d) { make_tall(d, "tall_inline", 100000, true, tmp); });
        make("tall4", [&](const fs::path& d) { make_tall(d, "tall4", 400000, false, tmp); });
        make("tall16", [&](const fs::path& d) { make_tall(d, "tall16", 800000, false, tmp, 2); });
        make("sparse", [&](const fs::path& d) { make_sparse(d, tmp); });
        make("wide", [&](const fs::path& d) { make_wide(d, tmp); });
        make("folder200", [&](const fs::path& d) { make_folder(d, tmp); });
        make("single600k", [&](const fs::path& d) { make_tall(d, "single600k", 30000, false, tmp); });
        const struct {
            const char* name;
            const char* part;
            size_t length;
            Encoding encoding;
        } long_attributes[] = {
            {"long_sst", "xl/sharedStrings.xml", 60000000, Encoding::Utf8},
            {"long_workbook", "xl/workbook.xml", 60000000, Encoding::Utf8},
            {"long_styles", "xl/styles.xml", 60000000, Encoding::Utf8},
            {"long_utf16", "xl/worksheets/sheet1.xml", 20000000, Encoding::Utf16},
            {"long_latin1", "xl/worksheets/sheet1.xml", 40000000, Encoding::Latin1},
            {"long_utf8", "xl/worksheets/sheet1.xml", 60000000, Encoding::Utf8},
            {"long_utf16_100m", "xl/worksheets/sheet1.xml", 100000000, Encoding::Utf16},
        };
        for (const auto& c : long_attributes)
            make(c.name, [&](const fs::path& d) { make_long_attribute(d, c.name, c.part, c.length, c.encoding, tmp); });
        make("yes_no_4m", [&](const fs::path& d) { make_yes_no(d, tmp); });
        make("anchors5000", [&](const fs::path& d) { make_anchors(d, tmp); });
        make("huge_record", [&](const fs::path& d) { make_huge_record(d, tmp); });
        make("wide_row_str", [&](const fs::path& d) { make_wide_row_str(d, tmp); });
        const std::string declaring = declaring_tag(1000);
        // 14,900 prefixes of up to six characters, each counted with 64 bytes: just under 1 MiB.
        const std::string prefixes = declaring_tag(14900);
        const struct {
            const char* name;
            Nesting nesting;
        } nestings[] = {
            {"deep_sst", {"<a>", "</a>", 20000000, false, Encoding::Utf8}},
            {"deep_utf16", {"<a>", "</a>", 20000000, true, Encoding::Utf16}},
            {"ns_decls", {declaring, "</a>", 50000, true, Encoding::Utf8}},
            {"ns_decls_sst", {declaring, "</a>", 50000, false, Encoding::Utf8}},
            {"ns_prefixes", {prefixes, "</a>", 1, true, Encoding::Utf8, "<p0:a/>", 5000000}},
            {"ns_prefixes_sst", {prefixes, "</a>", 1, false, Encoding::Utf8, "<p0:a/>", 5000000}},
            {"ns_undeclared", {prefixes, "</a>", 1, true, Encoding::Utf8, "<q:a/>", 5000000}},
        };
        for (const auto& c : nestings)
            make(c.name, [&](const fs::path& d) { make_nested(d, c.name, c.nesting, tmp); });
        make("sst_5m", [&](const fs::path& d) { make_sst_5m(d, tmp); });
        make("format_codes", [&](const fs::path& d) { make_format_codes(d, tmp); });
        make("format_ids", [&](const fs::path& d) { make_format_ids(d, tmp); });
        make("anchors_collide", [&](const fs::path& d) { make_anchors_collide(d, tmp); });
        make("sheets_15k", [&](const fs::path& d) { make_sheets(d, "sheets_15k", 15000, tmp); });
        make("sheets_150k", [&](const fs::path& d) { make_sheets(d, "sheets_150k", 150000, tmp); });
        make("window_60k", [&](const fs::path& d) {
            make_sheets(d, "window_60k", 60000, tmp, "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
        });
        make("names_collide", [&](const fs::path& d) {
            const auto names = colliding_names();
            if (hash_values(names) != 1) throw std::runtime_error("the names of names_collide do not collide");
            make_names(d, "names_collide", names, tmp);
        });
        make("names_plain", [&](const fs::path& d) {
            const auto names = plain_names();
            if (hash_values(names) != names.size()) throw std::runtime_error("the names of names_plain collide");
            make_names(d, "names_plain", names, tmp);
        });
        fs::remove_all(tmp);
    } catch (const std::exception& e) {
        std::cerr << "tabulon-bench-gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
