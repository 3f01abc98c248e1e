// Makes the starting inputs of the fuzz targets, one folder per target, from
// workbook files and the built-in small workbooks:
//   tabulon-fuzz-seeds SEED_DIR [WORKBOOK...]
//  - package/: each workbook as it is and, with its XML parts stored
//    uncompressed, once more (mutations of stored parts reach the XML);
//  - parts/: its XML parts in the parts form;
//  - sheet_xml/: each of its worksheet parts.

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

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool is_worksheet_part(const std::string& name) { return name.find("worksheets/") != std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SEED_DIR [WORKBOOK...]\n", argv[0]);
        return 2;
    }
    const fs::path package_dir = fs::path(argv[1]) / "package", parts_dir = fs::path(argv[1]) / "parts",
                   sheet_dir = fs::path(argv[1]) / "sheet_xml";
    for (const auto& dir : {package_dir, parts_dir, sheet_dir}) fs::create_directories(dir);
    std::vector<std::pair<std::string, std::vector<tabulon::fuzz::Part>>> sources;
    for (int i = 2; i < argc; ++i) {
        const fs::path workbook = argv[i];
        std::error_code ignored;
        fs::copy_file(workbook, package_dir / workbook.filename(), fs::copy_options::overwrite_existing, ignored);
        sources.emplace_back(workbook.stem().string(), xml_parts(workbook));
    }
    int small = 0;
    for (auto& parts : tabulon::fuzz::small_workbooks()) sources.emplace_back("small-" + std::to_string(small++), parts);

    int index = 0, sheets = 0;
    for (const auto& [name, parts] : sources) {
        if (parts.empty()) continue;
        tabulon::fuzz::write_package(package_dir / (name + ".stored.xlsx"), parts);
        // The seeds take turns with the output encodings and are never cancelled.
        write_bytes(parts_dir / (name + ".parts"),
                    tabulon::fuzz::encode_parts(parts, static_cast<unsigned char>(index++ % 3)));
        for (const auto& [part, content] : parts)
            if (is_worksheet_part(part)) write_bytes(sheet_dir / (name + "-" + std::to_string(sheets++) + ".xml"), content);
    }
    std::printf("seeds: %d workbooks, %d parts inputs, %d worksheet parts\n", argc - 2, index, sheets);
    return 0;
}
