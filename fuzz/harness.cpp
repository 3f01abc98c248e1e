/*
 * Runs the conversion core on each fuzz input inside a private scratch folder and aborts on any
 * broken rule, so the fuzzing engine records it as a crash. prepare makes that folder once, caps
 * the size of written files and removes the folder at exit; every entry point calls it first.
 * convert_package writes the input as the one workbook. convert_parts decodes the input into named
 * parts and packs them with libzip. Both then call convert_file, which checks the run's summary,
 * its progress lines and every CSV written against each other. compare_xml_engines reads the input
 * as a sheet part with both XML engines and fails when their rows or refusals differ.
 */
#include "harness.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sheet_reading.h"
#include "tabulon/core/converter.h"
#include "xlsx/workbook.h"

namespace tabulon::fuzz {

namespace fs = std::filesystem;

namespace {

// The input picks one of these by a remainder of three: convert_package uses its size, so 10 bytes
// gives index 1, "utf-8-sig"; convert_parts uses its option byte.
constexpr std::string_view kEncodings[] = {"utf-8", "utf-8-sig", "cp932"};
// Larger than any CSV the fuzz inputs should legitimately make, small
// enough to keep every input quick.
constexpr rlim_t kFileSizeLimit = rlim_t{32} << 20;

// Empty until prepare runs; prepare's early return depends on that, and every other path is built
// under it.
fs::path scratch;
// TABULON_FUZZ_VERBOSE=1 shows each input's progress lines, for replaying a finding.
const bool verbose = std::getenv("TABULON_FUZZ_VERBOSE") != nullptr;

// Prints the message before aborting, so a replayed finding shows which check broke.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what.c_str());
    std::abort();
}

void expect(bool condition, const std::string& what) {
    if (!condition) fail(what);
}

// The input folder only ever holds book.xlsx, which is why convert_file expects exactly one listed
// workbook.
fs::path input_dir() { return scratch / "in"; }
fs::path output_dir() { return scratch / "out"; }
fs::path workbook_path() { return input_dir() / "book.xlsx"; }

// Truncates, so no bytes from a longer earlier input remain after a shorter one.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path.string());
}

// A file that cannot be opened reads as empty, which expect_records rejects at its first field,
// since callers only pass positive rows and columns.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads "  出力: NAME (範囲 RxC)" into its name, rows and columns.
bool parse_written_line(const std::string& line, std::string& name, long& rows, long& cols) {
    static constexpr std::string_view kWritten = "  出力: ";
    static constexpr std::string_view kRange = " (範囲 ";
    // rfind at position 0 is a prefix test; lines without the prefix are not written-file lines
    // and are skipped.
    if (line.rfind(kWritten, 0) != 0) return false;
    // Searches from the end, so a name that itself contains the range marker still splits at the
    // last one: "  出力: a.csv (範囲 3x2)" gives name "a.csv" and size text "3x2)".
    const size_t range = line.rfind(kRange);
    expect(range != std::string::npos && line.back() == ')', "malformed line: " + line);
    name = line.substr(kWritten.size(), range - kWritten.size());
    const std::string size = line.substr(range + kRange.size());
    // Both numbers must parse; the closing parenthesis was already checked through line.back().
    expect(std::sscanf(size.c_str(), "%ldx%ld)", &rows, &cols) == 2, "malformed range: " + line);
    return true;
}

// Checks that `csv` is `rows` records of `cols` fields, every field quoted,
// quotes inside doubled, records ended by CR LF. Commas, quotes, CR and LF
// are single bytes in every output encoding and never part of another character.
void expect_records(std::string_view csv, long rows, long cols, const std::string& name) {
    // Drops the byte order mark that utf-8-sig output starts with; any other output must begin
    // with a quote.
    if (csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);
    size_t i = 0;
    for (long r = 0; r < rows; ++r) {
        for (long c = 0; c < cols; ++c) {
            expect(i < csv.size() && csv[i] == '"', name + ": field does not open with a quote");
            ++i;
            // Finds the next quote; a second quote right after it is an escaped pair and the field
            // goes on, otherwise the field closes there. For "a""b", the scan skips the doubled
            // quote and stops after b's quote.
            for (;;) {
                const size_t quote = csv.find('"', i);
                expect(quote != std::string_view::npos, name + ": field not closed");
                i = quote + 1;
                if (i < csv.size() && csv[i] == '"') {
                    ++i;
                    continue;
                }
                break;
            }
            // A comma follows every field but the last of a record, which CR LF follows instead.
            const std::string_view end = c + 1 < cols ? "," : "\r\n";
            expect(csv.substr(i, end.size()) == end, name + ": field not followed by its separator");
            i += end.size();
        }
    }
    // Exactly rows times columns fields, with nothing left over.
    expect(i == csv.size(), name + ": bytes after the last record");
}

// Converts the workbook; with `cancel_at` > 0 the run is cancelled at that
// poll of its cancellation check.
void convert_file(std::string_view encoding, unsigned cancel_at = 0) {
    // A write past the size limit fails with EFBIG instead of ending the
    // process; set per input, since the fuzzing engine installs its own handler.
    ::signal(SIGXFSZ, SIG_IGN);
    // Collected so the checks below can compare the reported lines with the summary after the run.
    std::vector<std::string> lines;
    unsigned polls = 0;
    const core::ConversionOptions options{input_dir(), output_dir(), std::string(encoding)};
    const core::ConversionSummary summary = core::convert_directory(
        options,
        [&lines](const std::string& line) {
            if (verbose) std::fprintf(stderr, "%s\n", line.c_str());
            lines.push_back(line);
        },
        [&polls, cancel_at] { return cancel_at != 0 && ++polls >= cancel_at; });

    expect(summary.files_total == 1, "run did not list the one workbook");
    if (summary.cancelled) {
        // The workbook being converted counts neither as done nor as failed.
        expect(cancel_at != 0, "cancelled without a request");
        expect(summary.files_processed == 0 && summary.files_skipped == 0 && summary.errors == 0,
               "cancelled workbook counted");
        // The last progress line of a cancelled run must be the cancellation message.
        expect(!lines.empty() && lines.back() == "キャンセル要求を受け付けました。",
               "cancellation not reported last");
    } else {
        // One workbook, one outcome.
        expect(summary.files_processed + summary.files_skipped <= 1 && summary.errors <= 1,
               "workbook counted twice");
        // Exactly one of processed, skipped or failed holds for the single workbook.
        expect(summary.files_processed == 1 || summary.files_skipped == 1 || summary.errors == 1,
               "workbook ended without an outcome");
        expect(summary.files_processed == 0 || (summary.errors == 0 && summary.files_skipped == 0),
               "processed workbook also counted as skipped or failed");
        // An uncancelled run must end with its totals line.
        expect(!lines.empty() && lines.back().rfind("完了: ", 0) == 0, "no totals line");
    }

    // Every file reported as written is whole.
    expect(static_cast<size_t>(summary.sheets_written) == summary.output_files.size(),
           "written sheets and output files disagree");
    // Counts written-file lines and indexes summary.output_files, so the lines must name the files
    // in the order the summary lists them.
    size_t reported = 0;
    for (const std::string& line : lines) {
        std::string name;
        long rows = 0, cols = 0;
        if (!parse_written_line(line, name, rows, cols)) continue;
        expect(reported < summary.output_files.size() &&
                   summary.output_files[reported].filename() == name,
               "line names a file the summary does not list: " + name);
        // Each reported range has at least one row and column.
        expect(rows > 0 && cols > 0, "empty range reported: " + line);
        expect_records(read_bytes(summary.output_files[reported]), rows, cols, name);
        ++reported;
    }
    expect(reported == summary.output_files.size(), "output file without its line");

    // Empties the output folder so the next input starts clean and no earlier CSV is read again.
    for (const fs::directory_entry& entry : fs::directory_iterator(output_dir()))
        fs::remove_all(entry.path());
}

void add_part(zip_t* archive, const Part& part) {
    // With freep 0 libzip does not own the buffer; the part's content must stay alive until
    // zip_close, which write_package calls before its parts go away.
    zip_source_t* source = zip_source_buffer(archive, part.second.data(), part.second.size(), 0);
    if (!source) return;
    // ZIP_FL_OVERWRITE lets a later part of the same name replace an earlier one, so duplicate
    // names in an input keep the last.
    const zip_int64_t index =
        zip_file_add(archive, part.first.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
    // libzip leaves a source that failed to add to the caller to free; such a part is simply left
    // out of the package.
    if (index < 0) {
        zip_source_free(source);
        return;
    }
    // Stored uncompressed, so the reader's handling of stored parts is what gets exercised.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
}

// Cuts a text into chunks whose sizes (1 to 4096 bytes) follow a sequence fixed by the text.
std::vector<size_t> chunk_cuts(std::string_view text) {
    std::vector<size_t> cuts;
    // The seed comes from the text's size and is forced odd, so the same text always gets the same
    // cuts.
    uint32_t state = static_cast<uint32_t>(text.size()) | 1;
    for (size_t at = 0;;) {
        state = state * 1103515245u + 12345u;
        // Each step moves 1 to 4096 bytes on, so cuts strictly increase and all lie inside the
        // text; an empty text, or one shorter than the first step, gets no cuts.
        at += 1 + (state >> 16) % 4096;
        if (at >= text.size()) return cuts;
        cuts.push_back(at);
    }
}

// The first of the small workbooks, whose first sheet the compared parts stand in for.
const xlsx::Workbook& comparison_workbook() {
    // Built on the first call only, and needs scratch, so prepare must already have run.
    static const std::unique_ptr<xlsx::Workbook> workbook = [] {
        const fs::path path = scratch / "compare.xlsx";
        write_package(path, small_workbooks().front());
        return xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
    }();
    return *workbook;
}

// Whether a character beyond ASCII stands inside a tag outside quotes, that
// is in a name. Our scanner takes names by the rules of XML 1.0 fifth
// edition, expat by those of earlier editions, which allow fewer characters
// beyond ASCII; a name the two judge apart is no name a workbook uses.
bool has_name_beyond_ascii(std::string_view xml) {
    // Entity references are names too.
    for (size_t amp = xml.find('&'); amp != std::string_view::npos; amp = xml.find('&', amp + 1)) {
        // Scans from each ampersand up to the first terminator; any byte of 0x80 or above there
        // counts as a name beyond ASCII.
        for (size_t i = amp + 1; i < xml.size() && std::string_view(";<&\"' \t\r\n").find(xml[i]) == std::string_view::npos; ++i)
            if (static_cast<unsigned char>(xml[i]) >= 0x80) return true;
    }
    // After each construct or tag, i has moved past its start, so the search for '<' always
    // advances.
    for (size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i)) {
        const std::string_view rest = xml.substr(i);
        std::string_view close;
        if (rest.starts_with("<?")) {
            // The target of a processing instruction is a name.
            for (size_t t = 2; t < rest.size() && std::string_view("? \t\r\n").find(rest[t]) == std::string_view::npos; ++t)
                if (static_cast<unsigned char>(rest[t]) >= 0x80) return true;
            close = "?>";
        } else if (rest.starts_with("<!--")) {
            close = "-->";
        } else if (rest.starts_with("<![CDATA[")) {
            close = "]]>";
        }
        if (!close.empty()) {
            // An unclosed comment, section or instruction runs to the end of the text, so no tag
            // follows it and the answer is false.
            const size_t end = rest.find(close, 2);
            if (end == std::string_view::npos) return false;
            i += end + close.size();
            continue;
        }
        // Inside a tag, bytes in quoted attribute values are skipped; any other byte of 0x80 or
        // above belongs to a name.
        char quote = 0;
        for (++i; i < xml.size() && (quote || xml[i] != '>'); ++i) {
            const char c = xml[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Inputs whose names the two engines may judge apart are skipped, not compared.
void compare_xml_engines(std::string_view bytes) {
    prepare();
    if (has_name_beyond_ascii(bytes)) return;
    const xlsx::Sheet& sheet = comparison_workbook().worksheets().front();
    const std::string text(bytes);
    // Expat gets the text in one piece while the scanner gets it in chunks, so the scanner's
    // handling of piece boundaries is compared too.
    const std::string expat = testsupport::read_sheet_events(
        sheet.data(), std::make_unique<testsupport::PieceSource>(text, std::vector<size_t>{}),
        xlsx::detail::XmlEngine::Expat);
    const std::string scanner = testsupport::read_sheet_events(
        sheet.data(), std::make_unique<testsupport::PieceSource>(text, chunk_cuts(text)),
        xlsx::detail::XmlEngine::Scanner);
    // Both read the same rows, or both refuse the part (each in its own words).
    if (testsupport::rows_and_refusal(scanner) == testsupport::rows_and_refusal(expat)) return;
    fail("the XML engines disagree\n--- expat:\n" + expat + "\n--- scanner:\n" + scanner);
}

// Returns at once after the first call, so every entry point can call it freely.
void prepare() {
    if (!scratch.empty()) return;
    // mkdtemp replaces the Xs in place, so pattern then holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "tabulon-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("cannot make a scratch folder");
    scratch = pattern;
    fs::create_directories(input_dir());
    fs::create_directories(output_dir());
    // Errors are ignored, so a folder already gone does not fail the exit.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    });
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only lowers the soft limit, when it is unlimited or above 32 MiB; a lower existing limit is
    // kept.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kFileSizeLimit) {
        limit.rlim_cur = kFileSizeLimit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
}

void convert_package(std::string_view bytes) {
    prepare();
    write_bytes(workbook_path(), bytes);
    convert_file(kEncodings[bytes.size() % std::size(kEncodings)]);
}

// The format decode_parts reads: one option byte, then per part its name, a NUL, its content and
// two NULs. Options 4 with the part ("a", "xy") gives "\x04a\0xy\0\0".
std::string encode_parts(const std::vector<Part>& parts, unsigned char options) {
    std::string out(1, static_cast<char>(options));
    for (const auto& [name, content] : parts) {
        out += name;
        out += '\0';
        out += content;
        out.append(2, '\0');
    }
    return out;
}

std::vector<Part> decode_parts(std::string_view bytes, unsigned char& options) {
    std::vector<Part> parts;
    // An empty input gives options 0 and no parts.
    options = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.front());
    if (!bytes.empty()) bytes.remove_prefix(1);
    while (!bytes.empty()) {
        // A record ends at the first double NUL; the last record may lack one and then runs to the
        // end.
        const size_t end = bytes.find(std::string_view("\0\0", 2));
        const std::string_view record = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 2);
        const size_t split = record.find('\0');
        // A record with an empty name or no NUL at all is dropped. "\x05a\0b" gives options 5 and
        // the part ("a", "b").
        if (split == 0 || split == std::string_view::npos) continue;
        parts.emplace_back(std::string(record.substr(0, split)), std::string(record.substr(split + 1)));
    }
    return parts;
}

// Two packages of one workbook: a visible data sheet with shared, inline, boolean, error, date and
// formula cells, a merged range and styled numbers, a hidden sheet reached by an absolute target,
// and a chart sheet.
std::vector<std::vector<Part>> small_workbooks() {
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
    std::vector<Part> full = {
        {"[Content_Types].xml", types},      {"_rels/.rels", root_rels},
        {"xl/workbook.xml", workbook},       {"xl/_rels/workbook.xml.rels", workbook_rels},
        {"xl/sharedStrings.xml", shared},    {"xl/styles.xml", styles},
        {"xl/worksheets/sheet1.xml", data},  {"xl/worksheets/sheet2.xml", hidden},
        {"xl/chartsheets/sheet1.xml", chart}};
    // The same workbook with only the parts a reader cannot do without.
    std::vector<Part> bare = {full[1], full[2], full[3], full[6]};
    // The full package comes first, and comparison_workbook uses it.
    return {full, bare};
}

void write_package(const fs::path& path, const std::vector<Part>& parts) {
    fs::remove(path);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) fail("cannot create a package");
    for (const Part& part : parts) add_part(archive, part);
    // When closing fails the handle is discarded so it is still released; the file may then not
    // exist, which the next step covers.
    if (zip_close(archive) != 0) zip_discard(archive);
    // libzip writes no file for a package without parts.
    if (!fs::exists(path)) write_bytes(path, {});
}

void convert_parts(std::string_view bytes) {
    prepare();
    unsigned char options = 0;
    write_package(workbook_path(), decode_parts(bytes, options));
    // The option byte's remainder by three picks the encoding and its quotient is cancel_at: 7
    // gives "utf-8-sig" and cancels at the second poll, while 0 to 2 never cancel.
    convert_file(kEncodings[options % std::size(kEncodings)], options / std::size(kEncodings));
}

}  // namespace tabulon::fuzz
