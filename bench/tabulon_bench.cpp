// Benchmark harness: runs the real conversion core from the command line.
//
//   tabulon-bench convert INPUT OUTPUT ENCODING
//
// prints every progress line to stdout as it comes, then one totals line, and
// exits 0; when the run raises, prints the error's message to stderr and exits 1.
//
//   tabulon-bench inflate INPUT
//
// only inflates every part of every workbook directly in INPUT (the reference
// that conversion times are compared with) and prints the bytes inflated, in
// all and in the shared text parts.

#include <zip.h>

#include <cstring>
#include <filesystem>
#include <vector>
#include <exception>
#include <iostream>
#include <string>

#include "tabulon/core/converter.h"
#include "tabulon/core/fs_probe.h"
#include "tabulon/file_size_signal.h"

namespace {

int usage() {
    std::cerr << "usage: tabulon-bench convert INPUT OUTPUT ENCODING\n"
                 "       tabulon-bench inflate INPUT\n";
    return 2;
}

int inflate(const char* input) {
    std::vector<char> buffer(1 << 18);
    unsigned long long total = 0;
    unsigned long long shared_text = 0;
    for (const auto& entry : std::filesystem::directory_iterator(input)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".xlsx" && ext != ".xlsm")) continue;
        int err = 0;
        zip_t* archive = zip_open(entry.path().c_str(), ZIP_RDONLY, &err);
        if (!archive) {
            std::cerr << "cannot open " << entry.path() << '\n';
            return 1;
        }
        const zip_int64_t entries = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < entries; ++i) {
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            if (!file) continue;
            const bool is_shared_text = std::strcmp(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0),
                                                    "xl/sharedStrings.xml") == 0;
            zip_int64_t n;
            while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
                total += static_cast<unsigned long long>(n);
                if (is_shared_text) shared_text += static_cast<unsigned long long>(n);
            }
            zip_fclose(file);
        }
        zip_discard(archive);
    }
    std::cout << "inflated bytes=" << total << '\n' << "shared text bytes=" << shared_text << std::endl;
    return 0;
}

int convert(const char* input, const char* output, const char* encoding) {
    using namespace tabulon::core;
    const ConversionOptions options{make_path(input), make_path(output), encoding};
    ConversionSummary summary;
    try {
        summary = convert_directory(
            options, [](const std::string& line) { std::cout << line << std::endl; },
            [] { return false; });
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cout << "summary: files_total=" << summary.files_total
              << " files_processed=" << summary.files_processed
              << " files_skipped=" << summary.files_skipped
              << " sheets_written=" << summary.sheets_written
              << " sheets_skipped_hidden=" << summary.sheets_skipped_hidden
              << " sheets_skipped_empty=" << summary.sheets_skipped_empty
              << " errors=" << summary.errors
              << " cancelled=" << (summary.cancelled ? "true" : "false") << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tabulon::ignore_file_size_signal();  // as the application does
    if (argc == 5 && std::strcmp(argv[1], "convert") == 0) return convert(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "inflate") == 0) return inflate(argv[2]);
    return usage();
}
