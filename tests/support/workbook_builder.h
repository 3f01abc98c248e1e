#pragma once

// Builds small workbooks for tests from XML strings: a ZIP package with given
// parts, or a whole workbook from a few sheet descriptions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using Part = std::pair<std::string, std::string>;  // name in the package, content

enum class Compression { Deflate, Store };

// Writes a ZIP package holding `parts` at `path`, deflated or stored as they are.
void write_zip(const std::filesystem::path& path, const std::vector<Part>& parts,
               Compression compression = Compression::Deflate);

// Sets the uncompressed size that the local header and the central directory
// of the entry `name` declare, in the bytes of a ZIP package written by write_zip.
void set_declared_size(std::string& zip, std::string_view name, uint32_t size);

struct SheetSpec {
    std::string title;
    std::string xml;            // the whole worksheet (or chartsheet) part
    std::string state = "";     // the sheet entry's state attribute; none when empty
    bool chart = false;         // a chart sheet instead of a worksheet
};

struct WorkbookSpec {
    std::vector<SheetSpec> sheets{};
    std::optional<std::string> shared_strings{};  // whole xl/sharedStrings.xml
    std::optional<std::string> styles{};          // whole xl/styles.xml
    bool date1904 = false;
    std::vector<Part> extra_parts{};
};

// The parts of a workbook package: content types, relationships, workbook,
// sheets (xl/worksheets/sheetN.xml, xl/chartsheets/sheetN.xml), shared text and styles.
std::vector<Part> workbook_parts(const WorkbookSpec& spec);
void write_workbook(const std::filesystem::path& path, const WorkbookSpec& spec);

// A worksheet part around the given sheetData content; a dimension element
// with `dimension` as its ref when it is not empty.
std::string worksheet_xml(std::string_view sheet_data, std::string_view dimension = {});

// Text that barely compresses: 64 hexadecimal digits made from `row`, the
// same for the same row. noisy_sheet_xml(rows): rows 1 to `rows`, each with
// its number in A and noise_text(row) in B (inline text).
std::string noise_text(int row);
std::string noisy_sheet_xml(int rows);

// A chart sheet part.
std::string chartsheet_xml();

// A shared text part whose entries are the given <si> contents, such as "<t>a</t>".
std::string shared_strings_xml(const std::vector<std::string>& items);

// A styles part whose cell formats have the given number format ids, with
// the given custom formats (id, code).
std::string styles_xml(const std::vector<int>& xf_num_fmt_ids,
                       const std::vector<std::pair<int, std::string>>& custom_formats = {});

// Escapes &, <, > and " for XML text and attributes.
std::string xml_escape(std::string_view text);

// A fresh empty folder, removed with its content at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// The folder that holds the shared corpus of real workbooks.
std::filesystem::path corpus_dir();

}  // namespace testsupport
