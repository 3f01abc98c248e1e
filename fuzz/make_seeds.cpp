// Makes the starting inputs of the fuzz targets from workbook files:
//   tabulon-fuzz-seeds PACKAGE_DIR PARTS_DIR WORKBOOK...
// Each workbook is copied into PACKAGE_DIR as it is and, with its XML parts
// stored uncompressed, once more (mutations of stored parts reach the XML);
// the XML parts are also written into PARTS_DIR in the parts form.

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// Parts larger than this are left out of a seed: the fuzzer works best on small inputs.
constexpr zip_uint64_t kMaxPartSize = 256 * 1024;

bool is_xml_part(const std::string& name) {
    for (const char* suffix : {".xml", ".rels", ".vml"}) {
        const std::string s = suffix;
        if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
    }
    return false;
}

std::vector<tabulon::fuzz::Part> xml_parts(const fs::path& path) {
    std::vector<tabulon::fuzz::Part> parts;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return parts;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) continue;
        if (!is_xml_part(st.name) || st.size > kMaxPartSize) continue;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) continue;
        std::string content(st.size, '\0');
        const zip_int64_t n = zip_fread(file, content.data(), st.size);
        zip_fclose(file);
        if (n != static_cast<zip_int64_t>(st.size)) continue;
        parts.emplace_back(st.name, std::move(content));
    }
    zip_discard(archive);
    return parts;
}

// Small workbooks that between them hold every kind of cell, text and
// number format the reader knows: mutations of small inputs run fast.
std::vector<std::vector<tabulon::fuzz::Part>> small_workbooks() {
    const std::string types =
        R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/></Types>)";
    const std::string root_rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    const std::string workbook =
        R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="0"/><sheets>)"
        R"(<sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="Hidden" sheetId="2" state="hidden" r:id="rId2"/>)"
        R"(<sheet name="Chart" sheetId="3" r:id="rId3"/></sheets></workbook>)";
    const std::string rel = R"(<Relationship Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)";
    const std::string workbook_rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
        rel + R"(worksheet" Id="rId1" Target="worksheets/sheet1.xml"/>)" + rel +
        R"(worksheet" Id="rId2" Target="/xl/worksheets/sheet2.xml"/>)" + rel +
        R"(chartsheet" Id="rId3" Target="chartsheets/sheet1.xml"/>)" + rel +
        R"(sharedStrings" Id="rId4" Target="sharedStrings.xml"/>)" + rel +
        R"(styles" Id="rId5" Target="styles.xml"/></Relationships>)";
    const std::string shared =
        R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">)"
        R"(<si><t>text "quoted", 日本語</t></si><si><r><t>rich</t></r><r><rPr><b/></rPr><t xml:space="preserve"> run_x000D_</t></r>)"
        R"(<rPh sb="0" eb="1"><t>ルビ</t></rPh></si><si><t/></si></sst>)";
    const std::string styles =
        R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd hh:mm"/><numFmt numFmtId="165" formatCode="[h]:mm:ss.000"/></numFmts>)"
        R"(<cellXfs count="6"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/><xf numFmtId="164"/>)"
        R"(<xf numFmtId="165"/><xf numFmtId="10"/><xf numFmtId="21"/></cellXfs></styleSheet>)";
    const std::string ws = R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    const std::string data =
        ws + R"(<dimension ref="A1:H4"/><sheetData>)"
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="inlineStr"><is><t>inline</t></is></c>)"
        R"(<c r="D1" t="b"><v>1</v></c><c r="E1" t="e"><v>#DIV/0!</v></c><c r="F1" t="str"><v>s</v></c><c r="H1" t="d"><v>2024-02-29T12:30:00</v></c></row>)"
        R"(<row r="2"><c r="A2"><v>1.5</v></c><c r="B2" s="1"><v>45351</v></c><c r="C2" s="2"><v>45351.75</v></c>)"
        R"(<c r="D2" s="3"><v>1.0000115</v></c><c r="E2" s="4"><v>0.25</v></c><c r="F2" s="5"><v>0.5</v></c><c r="G2"><v>1E+20</v></c></row>)"
        R"(<row r="4"><c r="A4"><f>SUM(A2:G2)</f><v>3</v></c><c r="B4"><f t="shared" ref="B4:C4" si="0">A4+1</f></c>)"
        R"(<c r="C4"><f t="shared" si="0"/></c><c><f>Hidden!A1</f></c><c t="s"><v>2</v></c></row></sheetData>)"
        R"(<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells></worksheet>)";
    const std::string hidden = ws + R"(<sheetData><row><c><v>7</v></c></row></sheetData></worksheet>)";
    const std::string chart =
        R"(<?xml version="1.0"?><chartsheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>)";
    std::vector<tabulon::fuzz::Part> full = {
        {"[Content_Types].xml", types},      {"_rels/.rels", root_rels},
        {"xl/workbook.xml", workbook},       {"xl/_rels/workbook.xml.rels", workbook_rels},
        {"xl/sharedStrings.xml", shared},    {"xl/styles.xml", styles},
        {"xl/worksheets/sheet1.xml", data},  {"xl/worksheets/sheet2.xml", hidden},
        {"xl/chartsheets/sheet1.xml", chart}};
    // The same workbook with only the parts a reader cannot do without.
    std::vector<tabulon::fuzz::Part> bare = {full[1], full[2], full[3], full[6]};
    return {full, bare};
}

// A parts input; the seeds take turns with the output encodings and are never cancelled.
void write_parts_seed(const fs::path& path, const std::vector<tabulon::fuzz::Part>& parts, int index) {
    const std::string bytes = tabulon::fuzz::encode_parts(parts, static_cast<unsigned char>(index % 3));
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PACKAGE_DIR PARTS_DIR WORKBOOK...\n", argv[0]);
        return 2;
    }
    const fs::path package_dir = argv[1], parts_dir = argv[2];
    fs::create_directories(package_dir);
    fs::create_directories(parts_dir);
    int made = 0;
    for (int i = 3; i < argc; ++i) {
        const fs::path workbook = argv[i];
        std::error_code ignored;
        fs::copy_file(workbook, package_dir / workbook.filename(), fs::copy_options::overwrite_existing,
                      ignored);
        const auto parts = xml_parts(workbook);
        if (parts.empty()) continue;
        tabulon::fuzz::write_package(package_dir / workbook.filename().replace_extension(".stored.xlsx"), parts);
        write_parts_seed(parts_dir / workbook.filename().replace_extension(".parts"), parts, made++);
    }
    for (const auto& parts : small_workbooks()) {
        const std::string name = "small-" + std::to_string(made);
        tabulon::fuzz::write_package(package_dir / (name + ".xlsx"), parts);
        write_parts_seed(parts_dir / (name + ".parts"), parts, made++);
    }
    std::printf("seeds: %d workbooks, %d parts inputs\n", argc - 3, made);
    return 0;
}
