/*
 * Builds ZIP packages through libzip for tests and makes the XML parts that go into them. A
 * WorkbookSpec becomes a list of (name, content) parts, and write_zip writes that list in order.
 * The other helpers each produce one part's content, patch the bytes of a package that was already
 * written, or give a test a scratch folder and raw file access. The only state between calls is
 * the files on disk.
 */
#include "workbook_builder.h"

#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

// Any part that cannot be added discards the whole archive, so no partial package is left.
// ZIP_TRUNCATE replaces an existing file, and ZIP_FL_OVERWRITE lets a later part with an earlier
// part's name replace it. Compression::Deflate keeps libzip's default method.
void write_zip(const fs::path& path, const std::vector<Part>& parts, Compression compression) {
    int err = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!archive) throw std::runtime_error("cannot create zip " + path.string());
    for (const auto& [name, content] : parts) {
        // libzip keeps the buffer until zip_close, so hand it a copy it frees itself
        // (an empty part needs no buffer: libzip would not free one).
        void* copy = nullptr;
        if (!content.empty()) {
            copy = std::malloc(content.size());
            std::copy(content.begin(), content.end(), static_cast<char*>(copy));
        }
        // The last argument makes libzip free the copy itself. Empty content passes a null buffer
        // of size zero.
        zip_source_t* src = zip_source_buffer(archive, copy, content.size(), copy != nullptr);
        const zip_int64_t index =
            src ? zip_file_add(archive, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 ||
            (compression == Compression::Store &&
             zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)) {
            // The caller still owns the source only when zip_file_add failed. Once it is added,
            // the archive owns it and zip_discard releases it.
            if (src && index < 0) zip_source_free(src);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name + " to " + path.string());
        }
    }
    // The data is only compressed and written at zip_close. On failure the archive stays open, so
    // the message is read before zip_discard frees it.
    if (zip_close(archive) != 0) {
        std::string msg = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write zip " + path.string() + ": " + msg);
    }
}

namespace {

// Reads `width` bytes at `at`, least significant first. For example, bytes 0x34 0x12 with width 2
// give 0x1234. bytes.at throws out_of_range when the input is too short.
uint32_t read_le(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Stores the lowest byte first, the inverse of read_le with width 4.
void write_le32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace

// Only the uncompressed-size fields change. The CRC and the compressed size stay as written, so a
// reader that trusts the declared size sees a mismatch.
void set_declared_size(std::string& zip, std::string_view name, uint32_t size) {
    // Central directory records (PK\1\2) name the entry at 46 and declare its
    // size at 24; each points at its local header (PK\3\4), which declares it at 22.
    static const std::string kCentral("PK\x01\x02", 4);
    int patched = 0;
    for (size_t at = zip.find(kCentral); at != std::string::npos; at = zip.find(kCentral, at + 4)) {
        const size_t name_length = read_le(zip, at + 28, 2);
        // compare takes exactly name_length bytes, so a stored name that merely starts with `name`
        // does not match.
        if (zip.compare(at + 46, name_length, name) != 0) continue;
        write_le32(zip, at + 24, size);
        // The local header offset is read from byte 42 of the central record. Its size field lies
        // 22 bytes into that header.
        write_le32(zip, read_le(zip, at + 42, 4) + 22, size);
        ++patched;
    }
    // Zero matches and several matches both fail.
    if (patched != 1) throw std::runtime_error("no single entry " + std::string(name) + " in the package");
}

namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kRelTypeBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

}  // namespace

// Single quotes pass through unchanged, so results belong in text or in double-quoted attributes.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Sheets are numbered from 1 in spec order, and sheet n gets rId n, sheetId n and part sheetN.xml.
// For example, a chart sheet second in the list becomes xl/chartsheets/sheet2.xml under rId2.
// Titles are escaped, but states and sheet XML are inserted as given.
std::vector<Part> workbook_parts(const WorkbookSpec& spec) {
    std::vector<Part> parts;
    std::ostringstream types, wb, rels;
    types << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          << R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
          << R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
          << R"(<Default Extension="xml" ContentType="application/xml"/>)"
          << R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)";
    wb << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" << "<workbook xmlns=\"" << kMainNs
       << "\" xmlns:r=\"" << kRelNs << "\">";
    if (spec.date1904) wb << R"(<workbookPr date1904="1"/>)";
    wb << "<sheets>";
    rels << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" << "<Relationships xmlns=\""
         << kPkgRelNs << "\">";
    int n = 0;
    for (const auto& sheet : spec.sheets) {
        ++n;
        const std::string id = "rId" + std::to_string(n);
        const std::string folder = sheet.chart ? "chartsheets" : "worksheets";
        const std::string part = "xl/" + folder + "/sheet" + std::to_string(n) + ".xml";
        wb << "<sheet name=\"" << xml_escape(sheet.title) << "\" sheetId=\"" << n << "\"";
        // An empty state writes no attribute at all.
        if (!sheet.state.empty()) wb << " state=\"" << sheet.state << "\"";
        wb << " r:id=\"" << id << "\"/>";
        rels << "<Relationship Id=\"" << id << "\" Type=\"" << kRelTypeBase
             << (sheet.chart ? "chartsheet" : "worksheet") << "\" Target=\"" << folder << "/sheet" << n
             << ".xml\"/>";
        types << "<Override PartName=\"/" << part << "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
              << (sheet.chart ? "chartsheet" : "worksheet") << "+xml\"/>";
        parts.emplace_back(part, sheet.xml);
    }
    wb << "</sheets></workbook>";
    // The fixed ids rIdSst and rIdStyles cannot collide with the numbered rIdN. These parts get no
    // Override, so their content type falls back to the xml Default.
    if (spec.shared_strings) {
        rels << "<Relationship Id=\"rIdSst\" Type=\"" << kRelTypeBase << "sharedStrings\" Target=\"sharedStrings.xml\"/>";
        parts.emplace_back("xl/sharedStrings.xml", *spec.shared_strings);
    }
    if (spec.styles) {
        rels << "<Relationship Id=\"rIdStyles\" Type=\"" << kRelTypeBase << "styles\" Target=\"styles.xml\"/>";
        parts.emplace_back("xl/styles.xml", *spec.styles);
    }
    rels << "</Relationships>";
    types << "</Types>";
    // The parts come in this order: sheets, shared text, styles, content types, package
    // relationships, workbook, workbook relationships, and extras last.
    parts.emplace_back("[Content_Types].xml", types.str());
    parts.emplace_back("_rels/.rels",
                       std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
                           "<Relationships xmlns=\"" + kPkgRelNs + "\"><Relationship Id=\"rId1\" Type=\"" +
                           kRelTypeBase + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    parts.emplace_back("xl/workbook.xml", wb.str());
    parts.emplace_back("xl/_rels/workbook.xml.rels", rels.str());
    // An extra part with a generated part's name replaces that part in write_zip, because it is
    // added later with ZIP_FL_OVERWRITE.
    for (const auto& extra : spec.extra_parts) parts.push_back(extra);
    return parts;
}

void write_workbook(const fs::path& path, const WorkbookSpec& spec) { write_zip(path, workbook_parts(spec)); }

// sheet_data goes in raw, so the caller supplies well-formed rows.
std::string worksheet_xml(std::string_view sheet_data, std::string_view dimension) {
    std::string xml = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
                      "<worksheet xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">";
    if (!dimension.empty()) xml += "<dimension ref=\"" + std::string(dimension) + "\"/>";
    xml += "<sheetData>";
    xml += sheet_data;
    xml += "</sheetData></worksheet>";
    return xml;
}

// The state starts at row times the golden-ratio increment and is advanced before each of the four
// mixes. Each mixed word gives 16 hex digits, lowest nibble first, for 64 characters in all, so
// equal rows always give equal text.
std::string noise_text(int row) {
    // splitmix64 steps from the row number.
    uint64_t state = static_cast<uint64_t>(row) * 0x9E3779B97F4A7C15ull;
    std::string text;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int word = 0; word < 4; ++word) {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (int i = 0; i < 16; ++i, z >>= 4) text += kDigits[z & 0xF];
    }
    return text;
}

// For example, rows = 2 gives cells A1=1, B1=noise_text(1), A2=2, B2=noise_text(2). A count of
// zero or less leaves sheetData empty.
std::string noisy_sheet_xml(int rows) {
    std::string data;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is><t>" + noise_text(r) + "</t></is></c></row>";
    }
    return worksheet_xml(data);
}

std::string chartsheet_xml() {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<chartsheet xmlns=\"" +
           kMainNs + "\" xmlns:r=\"" + kRelNs + "\"><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews></chartsheet>";
}

// count and uniqueCount both equal the number of items, so the table claims no repeats even when
// items repeat. Items are inserted unescaped.
std::string shared_strings_xml(const std::vector<std::string>& items) {
    std::string xml = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<sst xmlns=\"" +
                      kMainNs + "\" count=\"" + std::to_string(items.size()) + "\" uniqueCount=\"" +
                      std::to_string(items.size()) + "\">";
    for (const auto& item : items) xml += "<si>" + item + "</si>";
    xml += "</sst>";
    return xml;
}

// A cell's style index is a position in xf_num_fmt_ids. For example, styles_xml({14}) defines
// index 0 only, with number format 14. Custom format codes are escaped.
std::string styles_xml(const std::vector<int>& xf_num_fmt_ids,
                       const std::vector<std::pair<int, std::string>>& custom_formats) {
    std::string xml = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<styleSheet xmlns=\"" +
                      kMainNs + "\">";
    if (!custom_formats.empty()) {
        xml += "<numFmts count=\"" + std::to_string(custom_formats.size()) + "\">";
        for (const auto& [id, code] : custom_formats)
            xml += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + xml_escape(code) + "\"/>";
        xml += "</numFmts>";
    }
    xml += "<cellXfs count=\"" + std::to_string(xf_num_fmt_ids.size()) + "\">";
    for (int id : xf_num_fmt_ids) xml += "<xf numFmtId=\"" + std::to_string(id) + "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    xml += "</cellXfs></styleSheet>";
    return xml;
}

// mkdtemp replaces the XXXXXX in place and creates the folder with a unique name. On failure the
// constructor throws, so no TempDir exists without its folder.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tabulon-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Every step reports through ec, so the destructor never throws. Iteration stops at the first
// error.
TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions that a test may have taken away, so that removal works.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Adding owner rwx to each directory lets remove_all list and delete what a test locked.
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The root is unlocked separately, since the iterator only yields its contents.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps ZIP bytes and CRLF line ends unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& path, std::string_view content) {
    // Truncation replaces the whole file, which is how tests overwrite a package with damaged
    // bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// TABULON_CORPUS_DIR is a macro that must be defined when this file is compiled.
fs::path corpus_dir() { return fs::path(TABULON_CORPUS_DIR); }

}  // namespace testsupport
