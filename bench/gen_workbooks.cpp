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
// Existing cases are kept, so the cache is generated once.

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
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

class XmlFile {
public:
    explicit XmlFile(const fs::path& path) : out_(path, std::ios::binary) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
        buf_.reserve(1 << 20);
    }
    XmlFile& operator<<(const std::string& s) { buf_ += s; flush_if_full(); return *this; }
    XmlFile& operator<<(const char* s) { buf_ += s; flush_if_full(); return *this; }
    XmlFile& operator<<(long long n) {
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
        buf_.append(tmp, r.ptr);
        return *this;
    }
    XmlFile& operator<<(double d) {
        char tmp[64];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, d);
        buf_.append(tmp, r.ptr);
        return *this;
    }
    void close() { out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size())); buf_.clear(); out_.close(); }

private:
    void flush_if_full() {
        if (buf_.size() > (1 << 20) - 4096) {
            out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
            buf_.clear();
        }
    }
    std::ofstream out_;
    std::string buf_;
};

struct SheetFile {
    std::string title;
    fs::path xml;  // the part's content, written to a temporary file
};

void write_package(const fs::path& path, const std::vector<SheetFile>& sheets, const fs::path* sst,
                   const fs::path& tmp_dir) {
    const fs::path styles = tmp_dir / "styles.xml";
    {
        XmlFile f(styles);
        f << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><styleSheet xmlns=")" << kMainNs
          << R"("><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/><xf numFmtId="22" applyNumberFormat="1"/></cellXfs></styleSheet>)";
        f.close();
    }
    std::string types = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>)";
    std::string root = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns=")") +
                       kPkgRelNs + R"("><Relationship Id="rId1" Type=")" + kRelType +
                       R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    std::string wb = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns=")") + kMainNs +
                     "\" xmlns:r=\"" + kRelNs + "\"><sheets>";
    std::string rels = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns=")") +
                       kPkgRelNs + "\">";
    for (size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        wb += "<sheet name=\"" + sheets[i].title + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelType + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    }
    wb += "</sheets></workbook>";
    rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRelType + "styles\" Target=\"styles.xml\"/>";
    if (sst) rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRelType + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    rels += "</Relationships>";

    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("cannot create " + path.string());
    std::vector<std::string> keep{types, root, wb, rels};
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
    add_file("xl/styles.xml", styles);
    if (sst) add_file("xl/sharedStrings.xml", *sst);
    for (size_t i = 0; i < sheets.size(); ++i)
        add_file("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheets[i].xml);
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
        write_package(dir / (name + ".xlsx"), sheets, nullptr, tmp);
    } else {
        const fs::path sst = tmp / "sst.xml";
        write_sst(sst, pool);
        write_package(dir / (name + ".xlsx"), sheets, &sst, tmp);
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
    write_package(dir / "sparse.xlsx", {{"Sparse", sheet}}, nullptr, tmp);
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
    write_package(dir / "wide.xlsx", {{"Wide", sheet}}, nullptr, tmp);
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
        write_package(dir / name, sheets, &sst, tmp);
    }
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
        fs::remove_all(tmp);
    } catch (const std::exception& e) {
        std::cerr << "tabulon-bench-gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
