#include "harness.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tabulon/core/converter.h"

namespace tabulon::fuzz {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEncodings[] = {"utf-8", "utf-8-sig", "cp932"};
// Larger than any CSV the fuzz inputs should legitimately make, small
// enough to keep every input quick.
constexpr rlim_t kFileSizeLimit = rlim_t{32} << 20;

fs::path scratch;
// TABULON_FUZZ_VERBOSE=1 shows each input's progress lines, for replaying a finding.
const bool verbose = std::getenv("TABULON_FUZZ_VERBOSE") != nullptr;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what.c_str());
    std::abort();
}

void expect(bool condition, const std::string& what) {
    if (!condition) fail(what);
}

fs::path input_dir() { return scratch / "in"; }
fs::path output_dir() { return scratch / "out"; }
fs::path workbook_path() { return input_dir() / "book.xlsx"; }

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path.string());
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads "  出力: NAME (範囲 RxC)" into its name, rows and columns.
bool parse_written_line(const std::string& line, std::string& name, long& rows, long& cols) {
    static constexpr std::string_view kWritten = "  出力: ";
    static constexpr std::string_view kRange = " (範囲 ";
    if (line.rfind(kWritten, 0) != 0) return false;
    const size_t range = line.rfind(kRange);
    expect(range != std::string::npos && line.back() == ')', "malformed line: " + line);
    name = line.substr(kWritten.size(), range - kWritten.size());
    const std::string size = line.substr(range + kRange.size());
    expect(std::sscanf(size.c_str(), "%ldx%ld)", &rows, &cols) == 2, "malformed range: " + line);
    return true;
}

// Checks that `csv` is `rows` records of `cols` fields, every field quoted,
// quotes inside doubled, records ended by CR LF. Commas, quotes, CR and LF
// are single bytes in every output encoding and never part of another character.
void expect_records(std::string_view csv, long rows, long cols, const std::string& name) {
    if (csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);
    size_t i = 0;
    for (long r = 0; r < rows; ++r) {
        for (long c = 0; c < cols; ++c) {
            expect(i < csv.size() && csv[i] == '"', name + ": field does not open with a quote");
            ++i;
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
            const std::string_view end = c + 1 < cols ? "," : "\r\n";
            expect(csv.substr(i, end.size()) == end, name + ": field not followed by its separator");
            i += end.size();
        }
    }
    expect(i == csv.size(), name + ": bytes after the last record");
}

// Converts the workbook; with `cancel_at` > 0 the run is cancelled at that
// poll of its cancellation check.
void convert_file(std::string_view encoding, unsigned cancel_at = 0) {
    // A write past the size limit fails with EFBIG instead of ending the
    // process; set per input, since the fuzzing engine installs its own handler.
    ::signal(SIGXFSZ, SIG_IGN);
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
        expect(!lines.empty() && lines.back() == "キャンセル要求を受け付けました。",
               "cancellation not reported last");
    } else {
        // One workbook, one outcome.
        expect(summary.files_processed + summary.files_skipped <= 1 && summary.errors <= 1,
               "workbook counted twice");
        expect(summary.files_processed == 1 || summary.files_skipped == 1 || summary.errors == 1,
               "workbook ended without an outcome");
        expect(summary.files_processed == 0 || (summary.errors == 0 && summary.files_skipped == 0),
               "processed workbook also counted as skipped or failed");
        expect(!lines.empty() && lines.back().rfind("完了: ", 0) == 0, "no totals line");
    }

    // Every file reported as written is whole.
    expect(static_cast<size_t>(summary.sheets_written) == summary.output_files.size(),
           "written sheets and output files disagree");
    size_t reported = 0;
    for (const std::string& line : lines) {
        std::string name;
        long rows = 0, cols = 0;
        if (!parse_written_line(line, name, rows, cols)) continue;
        expect(reported < summary.output_files.size() &&
                   summary.output_files[reported].filename() == name,
               "line names a file the summary does not list: " + name);
        expect(rows > 0 && cols > 0, "empty range reported: " + line);
        expect_records(read_bytes(summary.output_files[reported]), rows, cols, name);
        ++reported;
    }
    expect(reported == summary.output_files.size(), "output file without its line");

    for (const fs::directory_entry& entry : fs::directory_iterator(output_dir()))
        fs::remove_all(entry.path());
}

void add_part(zip_t* archive, const Part& part) {
    zip_source_t* source = zip_source_buffer(archive, part.second.data(), part.second.size(), 0);
    if (!source) return;
    const zip_int64_t index =
        zip_file_add(archive, part.first.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        return;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
}

}  // namespace

void prepare() {
    if (!scratch.empty()) return;
    std::string pattern = (fs::temp_directory_path() / "tabulon-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("cannot make a scratch folder");
    scratch = pattern;
    fs::create_directories(input_dir());
    fs::create_directories(output_dir());
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    });
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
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
    options = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.front());
    if (!bytes.empty()) bytes.remove_prefix(1);
    while (!bytes.empty()) {
        const size_t end = bytes.find(std::string_view("\0\0", 2));
        const std::string_view record = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 2);
        const size_t split = record.find('\0');
        if (split == 0 || split == std::string_view::npos) continue;
        parts.emplace_back(std::string(record.substr(0, split)), std::string(record.substr(split + 1)));
    }
    return parts;
}

void write_package(const fs::path& path, const std::vector<Part>& parts) {
    fs::remove(path);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) fail("cannot create a package");
    for (const Part& part : parts) add_part(archive, part);
    if (zip_close(archive) != 0) zip_discard(archive);
    // libzip writes no file for a package without parts.
    if (!fs::exists(path)) write_bytes(path, {});
}

void convert_parts(std::string_view bytes) {
    prepare();
    unsigned char options = 0;
    write_package(workbook_path(), decode_parts(bytes, options));
    convert_file(kEncodings[options % std::size(kEncodings)], options / std::size(kEncodings));
}

}  // namespace tabulon::fuzz
