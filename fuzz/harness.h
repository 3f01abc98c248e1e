#pragma once

// The work of one fuzz input, shared by the fuzz targets and the regression
// test that replays the inputs they found: the bytes become a workbook file,
// the workbook is converted by the real conversion core, and the outcome is
// checked against what every run must satisfy. A broken expectation aborts.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulon::fuzz {

// Makes the process's scratch folder and caps the size of files it writes,
// so that a workbook whose CSV would be huge ends in a write error instead
// of filling the disk. Call once before the first input.
void prepare();

// Converts `bytes` as the content of one workbook file.
void convert_package(std::string_view bytes);

// Packs the parts described by `bytes` (see encode_parts) into a package,
// then converts it. Mutations of this form reach the XML of the parts,
// which mutations of compressed package bytes rarely do.
void convert_parts(std::string_view bytes);

// Reads `bytes` as a worksheet part with our XML scanner, handed out in
// chunks of varying sizes, and with expat: both must yield the same rows and
// cells, or both refuse the part as XML after the same rows (the wording and
// the place of the error are each parser's own). Parts with names beyond
// ASCII are left out: the two take such names by different editions of XML.
void compare_xml_engines(std::string_view bytes);

// The parts form: the first byte chooses the output encoding (its value
// modulo 3) and the poll of the cancellation check at which the run is
// cancelled (its value divided by 3; 0: never); then each part as its name,
// a NUL, its content and two NULs.
using Part = std::pair<std::string, std::string>;
std::string encode_parts(const std::vector<Part>& parts, unsigned char options = 0);
std::vector<Part> decode_parts(std::string_view bytes, unsigned char& options);

// Small workbooks that between them hold every kind of cell, text and
// number format the reader knows.
std::vector<std::vector<Part>> small_workbooks();

// Writes `parts` as a package of stored (uncompressed) entries; a part that
// cannot be added (a name libzip refuses) is left out.
void write_package(const std::filesystem::path& path, const std::vector<Part>& parts);

}  // namespace tabulon::fuzz
