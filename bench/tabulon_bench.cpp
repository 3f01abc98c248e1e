// Benchmark harness: runs the real conversion core from the command line.
//
//   tabulon-bench convert INPUT OUTPUT ENCODING
//
// prints every progress line to stdout as it comes, then one totals line, and
// exits 0; when the run raises, prints the error's message to stderr and exits 1.

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "tabulon/core/converter.h"
#include "tabulon/core/fs_probe.h"

namespace {

int usage() {
    std::cerr << "usage: tabulon-bench convert INPUT OUTPUT ENCODING\n";
    return 2;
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
    if (argc == 5 && std::strcmp(argv[1], "convert") == 0) return convert(argv[2], argv[3], argv[4]);
    return usage();
}
