// Hand-made broken workbooks between two good ones: each is reported with one
// clear line, the run goes on, what was written stays, and the totals add up.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion_run.h"
#include "expat_deferral.h"
#include "tabulon/core/converter.h"
#include "workbook_builder.h"

namespace fs = std::filesystem;
using namespace tabulon::core;
using namespace testsupport;

namespace {

std::string text_cell_sheet(const std::string& text) {
    return worksheet_xml(R"(<row r="1"><c r="A1" t="str"><v>)" + text + "</v></c></row>");
}

// The workbook that every case damages: two sheets, "First" and "Second".
WorkbookSpec two_sheets(std::string second_xml = text_cell_sheet("b2")) {
    WorkbookSpec spec;
    spec.sheets.push_back({.title = "First", .xml = text_cell_sheet("b1")});
    spec.sheets.push_back({.title = "Second", .xml = std::move(second_xml)});
    return spec;
}

std::vector<Part> without(std::vector<Part> parts, std::string_view name) {
    std::erase_if(parts, [&](const Part& part) { return part.first == name; });
    return parts;
}

void replace_in(std::vector<Part>& parts, std::string_view name, const std::string& from, const std::string& to) {
    for (auto& [part, content] : parts) {
        if (part != name) continue;
        const size_t at = content.find(from);
        if (at == std::string::npos) throw std::runtime_error(from + " not in " + part);
        content.replace(at, from.size(), to);
    }
}

// `xml` (ASCII, declared as UTF-8) as UTF-16 with a byte-order mark.
std::string as_utf16(std::string xml) {
    const std::string declared = R"(encoding="UTF-8")";
    xml.replace(xml.find(declared), declared.size(), R"(encoding="UTF-16")");
    std::string out = "\xFF\xFE";
    out.reserve(2 + 2 * xml.size());
    for (char c : xml) out.append({c, '\0'});
    return out;
}

// `xml` with an attribute of `length` characters on its root element.
std::string with_long_attribute(std::string xml, size_t length) {
    const size_t root_end = xml.find('>', xml.find("?>") + 2);
    return xml.insert(root_end, " a=\"" + std::string(length, 'x') + "\"");
}

// Where the root's start tag of `xml` begins, after the declaration.
size_t root_begin(const std::string& xml) { return xml.find('<', xml.find("?>") + 2); }

// `xml` with its root's start tag made `bytes` long by an attribute.
std::string with_root_tag_of(const std::string& xml, size_t bytes) {
    const size_t root = root_begin(xml);
    const size_t tag = xml.find('>', root) + 1 - root;
    return with_long_attribute(xml, bytes - tag - std::string_view(" a=\"\"").size());
}

// Where the root of `xml` begins, on its first line.
std::string root_place(const std::string& xml) { return "line 1, column " + std::to_string(root_begin(xml) + 1); }

// Entity definitions that expand to a billion "lol"s.
std::string billion_laughs(std::string_view root, std::string_view body) {
    std::string doctype = "<!DOCTYPE " + std::string(root) + " [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        doctype += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) doctype += "&l" + std::to_string(i - 1) + ";";
        doctype += "\">";
    }
    doctype += "]>";
    return R"(<?xml version="1.0" encoding="UTF-8"?>)" + doctype + std::string(body);
}

using Build = std::function<void(const fs::path& book, const fs::path& run_dir)>;

// One expected line of b.xlsx: exactly `start` without a `detail`; else
// `start`, then text holding `detail`, and ")" last when `start` ends in "(".
struct Line {
    std::string start;
    std::optional<std::string> detail = std::nullopt;
};

struct File {
    std::string name_pattern;  // a regular expression for the whole file name
    std::string content;
};

// How b.xlsx ends: every sheet written; skipped at the open ("  SKIP "); or
// failed while its sheets were read or written ("  ERROR ").
enum class Outcome { Written, Skipped, Failed };

struct Case {
    std::string name;
    Build build;
    std::vector<Line> lines;   // the lines of b.xlsx after its start line
    Outcome outcome;
    std::vector<File> files;   // b.xlsx's CSV files, in writing order
};

const std::string kSkipLoad = "  SKIP Excel読込失敗: b.xlsx (";
const std::string kProcessFailed = "  ERROR 処理失敗: b.xlsx (";

// Builds b.xlsx whose second sheet shows the first entry of the shared text table `table()`.
Build with_shared_text(std::function<std::string()> table) {
    return [table = std::move(table)](const fs::path& book, const fs::path&) {
        WorkbookSpec spec = two_sheets(worksheet_xml(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"));
        spec.shared_strings = table();
        write_workbook(book, spec);
    };
}

// The case of a shared text table `table()` whose first entry is "x", which converts.
Case shows_shared_text(std::string name, std::function<std::string()> table) {
    return {std::move(name), with_shared_text(std::move(table)),
            {{"  出力: b_First.csv (範囲 1x1)"}, {"  出力: b_Second.csv (範囲 1x1)"}}, Outcome::Written,
            {{"b_First\\.csv", "\"b1\"\r\n"}, {"b_Second\\.csv", "\"x\"\r\n"}}};
}

// The bound on what the reader holds for the open elements, and the one for
// the namespace declarations in scope: an element counts its name, a
// declaration its prefix, and each 64 bytes more.
constexpr size_t kScopeBound = 1u << 20;
constexpr size_t kScopeEntry = 64;

// Markup that holds some bytes by that count, and where its start tag that
// reaches them begins in it.
struct Held {
    std::string xml;
    size_t last_tag;
};

// Elements nested so deep that their names hold `bytes`, closed again. The
// innermost is empty: it counts as open all the same.
Held nested_elements(size_t bytes) {
    const size_t count = bytes / (1 + kScopeEntry);
    std::string open, close;
    for (size_t i = 1; i < count; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return {open + "<a" + std::string(bytes % (1 + kScopeEntry), 'b') + "/>" + close, open.size()};
}

// An element whose namespace declarations hold `bytes`.
Held declaring_element(size_t bytes) {
    constexpr size_t kPrefix = 6;
    const size_t count = bytes / (kPrefix + kScopeEntry);
    std::string tag = "<d";
    for (size_t i = 0; i < count; ++i) {
        std::string prefix = std::to_string(100000 + i);
        prefix[0] = 'q';
        if (i + 1 == count) prefix.append(bytes % (kPrefix + kScopeEntry), 'x');
        tag += " xmlns:" + prefix + "=\"urn:d\"";
    }
    return {tag + "></d>", 0};
}

// The root's start tag of `xml`.
std::string_view root_tag(const std::string& xml) {
    const size_t begin = root_begin(xml);
    return std::string_view(xml).substr(begin, xml.find('>', begin) - begin);
}

// What the root element of `xml` holds by that count.
size_t root_name_holds(const std::string& xml) { return root_tag(xml).find(' ') - 1 + kScopeEntry; }

// What the declarations on the root element of `xml` hold by that count.
size_t root_declarations_hold(const std::string& xml) {
    const std::string_view tag = root_tag(xml);
    size_t held = 0;
    for (size_t at = tag.find(" xmlns"); at != std::string_view::npos; at = tag.find(" xmlns", at + 1)) {
        const size_t prefix = tag.find(':', at) < tag.find('=', at) ? tag.find('=', at) - at - 7 : 0;
        held += prefix + kScopeEntry;
    }
    return held;
}

// A part that goes through each parser (expat's are the shared text table,
// the workbook part and a sheet in UTF-16), to be filled just to the bounds
// and a byte past them.
struct ScopedPart {
    std::string what;  // as case names say it
    std::string name;  // in the package
    bool utf16 = false;
    bool shared_text = false;  // the shared text table, shown in the second sheet
};

// The workbook whose part `part` is filled; when that is the shared text
// table, its second sheet shows the entry "x".
WorkbookSpec scoped_workbook(const ScopedPart& part) {
    if (!part.shared_text) return two_sheets();
    WorkbookSpec spec = two_sheets(worksheet_xml(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"));
    spec.shared_strings = shared_strings_xml({"<t>x</t>"});
    return spec;
}

// Where the content of the root element of `xml` begins.
size_t root_content(const std::string& xml) { return xml.find('>', root_begin(xml)) + 1; }

// b.xlsx with `content` at the start of the root element of `part`.
Build with_root_content(const ScopedPart& part, const std::string& content) {
    return [=](const fs::path& book, const fs::path&) {
        std::vector<Part> parts = workbook_parts(scoped_workbook(part));
        for (auto& [name, xml] : parts) {
            if (name != part.name) continue;
            xml.insert(root_content(xml), content);
            if (part.utf16) xml = as_utf16(xml);
        }
        write_zip(book, parts);
    };
}

// For each part and each bound: filled to the bound twice over, one element
// after the other (what the first held is let go as it closes), b.xlsx
// converts; one byte more in the second, it fails at the start tag that
// passes the bound.
std::vector<Case> scope_cases() {
    const ScopedPart parts[] = {
        {"the shared text table", "xl/sharedStrings.xml", false, true},
        {"the workbook part", "xl/workbook.xml"},
        {"a UTF-16 sheet part", "xl/worksheets/sheet2.xml", true},
        {"a UTF-8 sheet part", "xl/worksheets/sheet2.xml"},
    };
    struct Bound {
        std::string what;
        Held (*fill)(size_t bytes);
        size_t (*root_holds)(const std::string& xml);
        std::string error;
    };
    const Bound bounds[] = {
        {"elements nested", nested_elements, root_name_holds, "elements nested too deeply in "},
        {"namespace declarations", declaring_element, root_declarations_hold,
         "namespace declarations in scope hold more than 1 MiB in "},
    };
    std::vector<Case> list;
    for (const ScopedPart& part : parts) {
        std::string xml;
        for (const auto& [name, content] : workbook_parts(scoped_workbook(part)))
            if (name == part.name) xml = content;
        // The workbook is skipped when a part read at its opening fails.
        const bool at_open = part.shared_text || part.name == "xl/workbook.xml";
        for (const Bound& bound : bounds) {
            const size_t room = kScopeBound - bound.root_holds(xml);
            const Held full = bound.fill(room), past = bound.fill(room + 1);
            list.push_back({bound.what + " to the bound in " + part.what,
                            with_root_content(part, full.xml + full.xml),
                            {{"  出力: b_First.csv (範囲 1x1)"}, {"  出力: b_Second.csv (範囲 1x1)"}},
                            Outcome::Written,
                            {{"b_First\\.csv", "\"b1\"\r\n"},
                             {"b_Second\\.csv", part.shared_text ? "\"x\"\r\n" : "\"b2\"\r\n"}}});
            // Columns count characters. In UTF-16 the declaration names an encoding one
            // character longer, and expat counts the byte-order mark as one.
            const size_t tag = root_content(xml) + full.xml.size() + past.last_tag + 2 * part.utf16;
            list.push_back({bound.what + " past the bound in " + part.what,
                            with_root_content(part, full.xml + past.xml),
                            {{at_open ? kSkipLoad : kProcessFailed,
                              bound.error + part.name + " at line 1, column " + std::to_string(tag + 1)}},
                            at_open ? Outcome::Skipped : Outcome::Failed,
                            {}});
        }
    }
    return list;
}

std::vector<Case> cases() {
    const std::string cut_sheet = worksheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>)");
    const size_t cut_token = cut_sheet.find(R"(<c r="B1")");
    std::string long_title;
    for (int i = 0; i < 100; ++i) long_title += "長";  // 300 bytes: more than a file name may hold here
    std::vector<Case> list = {
        {"truncated ZIP",
         [](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets());
             const std::string whole = read_file(book);
             write_file(book, whole.substr(0, whole.size() / 2));
         },
         {{kSkipLoad, "not a ZIP package"}}, Outcome::Skipped, {}},
        {"bad CRC in a stored sheet part",
         [](const fs::path& book, const fs::path&) {
             write_zip(book, workbook_parts(two_sheets(text_cell_sheet("b2-12345"))), Compression::Store);
             std::string bytes = read_file(book);
             const size_t at = bytes.find("b2-12345");
             bytes[at + 4] = '9';  // still well-formed, but not the bytes that were stored
             write_file(book, bytes);
         },
         {{kProcessFailed, "cannot read xl/worksheets/sheet2.xml: CRC error"}}, Outcome::Failed, {}},
        {"bad CRC in a stored shared text table",
         [](const fs::path& book, const fs::path&) {
             WorkbookSpec spec = two_sheets();
             spec.shared_strings = shared_strings_xml({"<t>x-12345</t>"});
             write_zip(book, workbook_parts(spec), Compression::Store);
             std::string bytes = read_file(book);
             bytes[bytes.find("x-12345") + 3] = '9';
             write_file(book, bytes);
         },
         {{kSkipLoad, "cannot read xl/sharedStrings.xml: CRC error"}}, Outcome::Skipped, {}},
        // The data itself is intact (its CRC holds): nothing is sized by the claim.
        {"huge declared size of a sheet part",
         [](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets());
             std::string bytes = read_file(book);
             set_declared_size(bytes, "xl/worksheets/sheet2.xml", 0xFFFFFFF0u);
             write_file(book, bytes);
         },
         {{"  出力: b_First.csv (範囲 1x1)"}, {"  出力: b_Second.csv (範囲 1x1)"}}, Outcome::Written,
         {{"b_First\\.csv", "\"b1\"\r\n"}, {"b_Second\\.csv", "\"b2\"\r\n"}}},
        {"deflate bomb in a sheet part",
         [](const fs::path& book, const fs::path&) {
             // A sheet part is streamed, never held: 65 MiB of blanks between two
             // rows, past 64 MiB and past a hundred times their deflated size, only
             // take the time to read.
             const std::string last_row = R"(<row r="2"><c r="A2" t="str"><v>end</v></c></row>)";
             const std::string frame = worksheet_xml(R"(<row r="1"><c r="A1" t="str"><v>b2</v></c></row>)" + last_row);
             const size_t at = frame.find(last_row);
             std::string sheet;
             sheet.reserve(frame.size() + (65u << 20));
             sheet.append(frame, 0, at).append(65u << 20, ' ').append(frame, at);
             write_workbook(book, two_sheets(std::move(sheet)));
         },
         {{"  出力: b_First.csv (範囲 1x1)"}, {"  出力: b_Second.csv (範囲 2x1)"}}, Outcome::Written,
         {{"b_First\\.csv", "\"b1\"\r\n"}, {"b_Second\\.csv", "\"b2\"\r\n\"end\"\r\n"}}},
        // What the table holds is bounded, not how well its part compresses.
        shows_shared_text("deflate bomb in the shared text table",
                          [] { return shared_strings_xml({"<t>x</t>"}) + std::string(65u << 20, ' '); }),
        // A writer that does not de-duplicate texts: 18 MB inflated from far less.
        {"shared text table of a million repeated entries",
         [](const fs::path& book, const fs::path&) {
             WorkbookSpec spec = two_sheets(worksheet_xml(
                 R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>999999</v></c></row>)"));
             std::vector<std::string> entries;
             for (int i = 0; i < 500'000; ++i) entries.insert(entries.end(), {"<t>Yes</t>", "<t>No</t>"});
             spec.shared_strings = shared_strings_xml(entries);
             write_workbook(book, spec);
         },
         {{"  出力: b_First.csv (範囲 1x1)"}, {"  出力: b_Second.csv (範囲 1x2)"}}, Outcome::Written,
         {{"b_First\\.csv", "\"b1\"\r\n"}, {"b_Second\\.csv", "\"Yes\",\"No\"\r\n"}}},
        // Long tokens read through expat: the part converts (its time is measured in bench/).
        shows_shared_text("long attribute in the shared text table",
                          [] { return with_long_attribute(shared_strings_xml({"<t>x</t>"}), 3u << 20); }),
        // One tag may take 64 MiB, and not a byte more.
        shows_shared_text("a tag of 64 MiB in the shared text table",
                          [] { return with_root_tag_of(shared_strings_xml({"<t>x</t>"}), 64u << 20); }),
        {"a tag of 64 MiB and a byte in the shared text table",
         with_shared_text([] { return with_root_tag_of(shared_strings_xml({"<t>x</t>"}), (64u << 20) + 1); }),
         {{kSkipLoad, "markup longer than 64 MiB in xl/sharedStrings.xml at " + root_place(shared_strings_xml({}))}},
         Outcome::Skipped, {}},
        {"long attribute in a UTF-16 sheet part",
         [](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets(as_utf16(with_long_attribute(text_cell_sheet("b2"), 3u << 20))));
         },
         {{"  出力: b_First.csv (範囲 1x1)"}, {"  出力: b_Second.csv (範囲 1x1)"}}, Outcome::Written,
         {{"b_First\\.csv", "\"b1\"\r\n"}, {"b_Second\\.csv", "\"b2\"\r\n"}}},
        // One piece of markup is bounded as in UTF-8 parts: 68 MB of one attribute fails at once.
        {"markup longer than 64 MiB in a UTF-16 sheet part",
         [](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets(as_utf16(with_long_attribute(text_cell_sheet("b2"), 34'000'000))));
         },
         {{kProcessFailed, "markup longer than 64 MiB in xl/worksheets/sheet2.xml at line 1, column 58"}},
         Outcome::Failed, {}},
        // The first value, inline text and formula elements of a cell are its own; later ones are ignored.
        {"two value elements in one cell",
         [](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets(worksheet_xml(
                 R"(<row r="1"><c r="A1"><v>1</v><v>2</v></c><c r="B1" t="inlineStr"><is><t>a</t></is><is><t>b</t></is></c>)"
                 R"(<c r="C1"><f>1+1</f><f>2+2</f></c></row>)")));
         },
         {{"  出力: b_First.csv (範囲 1x1)"}, {"  出力: b_Second.csv (範囲 1x3)"}}, Outcome::Written,
         {{"b_First\\.csv", "\"b1\"\r\n"}, {"b_Second\\.csv", "\"1\",\"a\",\"=1+1\"\r\n"}}},
        {"no workbook part",
         [](const fs::path& book, const fs::path&) {
             write_zip(book, without(workbook_parts(two_sheets()), "xl/workbook.xml"));
         },
         {{kSkipLoad, "no workbook part in "}}, Outcome::Skipped, {}},
        {"missing sheet part",
         [](const fs::path& book, const fs::path&) {
             write_zip(book, without(workbook_parts(two_sheets()), "xl/worksheets/sheet2.xml"));
         },
         {{kProcessFailed, R"(part xl/worksheets/sheet2.xml of sheet "Second" is not in the package)"}},
         Outcome::Failed, {}},
        {"sheet part that is not XML",
         [](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
         },
         {{kProcessFailed,
           "malformed XML in xl/worksheets/sheet2.xml at line 1, column 1: content before the root element"}},
         Outcome::Failed, {}},
        {"XML cut in the middle of a row",
         [=](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets(cut_sheet.substr(0, cut_token + 5)));
         },
         {{kProcessFailed, "malformed XML in xl/worksheets/sheet2.xml at line 1, column " +
                               std::to_string(cut_token + 1) + ": the part ends inside markup"}},
         Outcome::Failed, {}},
        {"billion laughs in a sheet part",
         [](const fs::path& book, const fs::path&) {
             const std::string sheet = text_cell_sheet("&l9;");
             write_workbook(book, two_sheets(billion_laughs("worksheet", sheet.substr(sheet.find("?>") + 2))));
         },
         {{kProcessFailed, "DOCTYPE not allowed in xl/worksheets/sheet2.xml"}}, Outcome::Failed, {}},
        {"billion laughs in the shared text table",
         [](const fs::path& book, const fs::path&) {
             WorkbookSpec spec = two_sheets();
             const std::string table = shared_strings_xml({"<t>&l9;</t>"});
             spec.shared_strings = billion_laughs("sst", table.substr(table.find("?>") + 2));
             write_workbook(book, spec);
         },
         {{kSkipLoad, "DOCTYPE not allowed in xl/sharedStrings.xml"}}, Outcome::Skipped, {}},
        {"billion laughs in the workbook part",
         [](const fs::path& book, const fs::path&) {
             std::vector<Part> parts = workbook_parts(two_sheets());
             for (auto& [name, content] : parts)
                 if (name == "xl/workbook.xml")
                     content = billion_laughs("workbook", content.substr(content.find("?>") + 2));
             write_zip(book, parts);
         },
         {{kSkipLoad, "DOCTYPE not allowed in xl/workbook.xml"}}, Outcome::Skipped, {}},
        {"duplicated sheet titles",
         [](const fs::path& book, const fs::path&) {
             // Each sheet is written from its own data and formulas, the second
             // under a name made unique.
             const std::string second =
                 worksheet_xml(R"(<row r="2"><c r="B2" t="str"><v>b2</v></c><c r="C2"><f>1+1</f></c></row>)");
             write_workbook(book, {.sheets = {{.title = "Data", .xml = text_cell_sheet("b1")},
                                              {.title = "Data", .xml = second}}});
         },
         {{"  出力: b_Data.csv (範囲 1x1)"}, {"  出力: b_Data_", ".csv (範囲 1x2)"}}, Outcome::Written,
         {{"b_Data\\.csv", "\"b1\"\r\n"}, {"b_Data_[0-9]{17}\\.csv", "\"b2\",\"=1+1\"\r\n"}}},
        {"a sheet title repeated among others",
         [](const fs::path& book, const fs::path&) {
             // A formula without a stored result counts only when each sheet
             // is paired with its own formulas: one in C1 of "Other", one in
             // B3 of the second "Data", none in the first.
             write_workbook(book, {.sheets = {{.title = "Data", .xml = text_cell_sheet("d1")},
                                              {.title = "Other", .xml = worksheet_xml(
                                                   R"(<row r="1"><c r="A1" t="str"><v>o</v></c><c r="C1"><f>2+2</f></c></row>)")},
                                              {.title = "Data", .xml = worksheet_xml(
                                                   R"(<row r="2"><c r="A2" t="str"><v>d2</v></c></row>)"
                                                   R"(<row r="3"><c r="B3"><f>3+3</f></c></row>)")}}});
         },
         {{"  出力: b_Data.csv (範囲 1x1)"}, {"  出力: b_Other.csv (範囲 1x3)"}, {"  出力: b_Data_", ".csv (範囲 2x2)"}},
         Outcome::Written,
         {{"b_Data\\.csv", "\"d1\"\r\n"},
          {"b_Other\\.csv", "\"o\",\"\",\"=2+2\"\r\n"},
          {"b_Data_[0-9]{17}\\.csv", "\"d2\",\"\"\r\n\"\",\"=3+3\"\r\n"}}},
        // A target is only ever a part name: ".." stops at the package's root,
        // and the file planted where the target would lead on disk is not read.
        {"relationship target outside the package",
         [](const fs::path& book, const fs::path& run_dir) {
             fs::create_directories(run_dir / "etc");
             write_file(run_dir / "etc" / "passwd", text_cell_sheet("read from disk"));
             std::vector<Part> parts = workbook_parts(two_sheets());
             replace_in(parts, "xl/_rels/workbook.xml.rels", "worksheets/sheet2.xml", "../../etc/passwd");
             write_zip(book, parts);
         },
         {{kProcessFailed, R"(part etc/passwd of sheet "Second" is not in the package)"}}, Outcome::Failed, {}},
        {"column beyond XFD in a cell reference",
         [](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets(worksheet_xml(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)")));
         },
         {{kProcessFailed, R"(invalid cell reference "XFE1" in xl/worksheets/sheet2.xml, row 1)"}},
         Outcome::Failed, {}},
        {"row beyond 1048576 in a cell reference",
         [](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets(worksheet_xml(R"(<row r="1"><c r="A1048577"><v>1</v></c></row>)")));
         },
         {{kProcessFailed, R"(invalid cell reference "A1048577" in xl/worksheets/sheet2.xml, row 1)"}},
         Outcome::Failed, {}},
        {"row beyond 1048576 in a row number",
         [](const fs::path& book, const fs::path&) {
             write_workbook(book, two_sheets(worksheet_xml(R"(<row r="1048577"><c><v>1</v></c></row>)")));
         },
         {{kProcessFailed, R"(invalid row number "1048577" in xl/worksheets/sheet2.xml)"}}, Outcome::Failed, {}},
        {"shared text index past the table",
         [](const fs::path& book, const fs::path&) {
             WorkbookSpec spec = two_sheets(worksheet_xml(R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)"));
             spec.shared_strings = shared_strings_xml({"<t>only</t>"});
             write_workbook(book, spec);
         },
         {{kProcessFailed, R"(shared text index out of range (1 entries): "1" in xl/worksheets/sheet2.xml, cell A1)"}},
         Outcome::Failed, {}},
        {"style index past the cell formats",
         [](const fs::path& book, const fs::path&) {
             // Format 0 is a date format; index 1 names none, so the number stays a number.
             WorkbookSpec spec = two_sheets(worksheet_xml(R"(<row r="1"><c r="A1" s="1"><v>45000</v></c></row>)"));
             spec.styles = styles_xml({14});
             write_workbook(book, spec);
         },
         {{"  出力: b_First.csv (範囲 1x1)"}, {"  出力: b_Second.csv (範囲 1x1)"}}, Outcome::Written,
         {{"b_First\\.csv", "\"b1\"\r\n"}, {"b_Second\\.csv", "\"45000\"\r\n"}}},
        // The one case where b's first CSV file is written before its second
        // fails: every sheet is read whole before the first file is written, so
        // a damaged sheet stops the workbook before any file.
        {"sheet title too long for a file name",
         [=](const fs::path& book, const fs::path&) {
             WorkbookSpec spec = two_sheets();
             spec.sheets[1].title = long_title;
             write_workbook(book, spec);
         },
         {{"  出力: b_First.csv (範囲 1x1)"}, {"  ERROR CSV書き込み失敗: b_" + long_title + ".csv"}}, Outcome::Failed,
         {{"b_First\\.csv", "\"b1\"\r\n"}}},
    };
    for (Case& c : scope_cases()) list.push_back(std::move(c));
    return list;
}

bool matches(const std::string& line, const Line& expected) {
    if (!expected.detail) return line == expected.start;
    return line.rfind(expected.start, 0) == 0 &&
           line.find(*expected.detail, expected.start.size()) != std::string::npos &&
           (expected.start.back() != '(' || line.back() == ')');
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every case, with expat's reparse deferral on and off where it has the switch.
class BrokenWorkbooks : public ::testing::TestWithParam<ReparseDeferral> {};

TEST_P(BrokenWorkbooks, EachIsReportedAndTheRunGoesOn) {
    const ScopedDeferral deferral(GetParam());
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path in = tmp / "in", out = tmp / "out";
        fs::create_directories(in);
        write_workbook(in / "a.xlsx", {.sheets = {{.title = "A", .xml = text_cell_sheet("a")}}});
        c.build(in / "b.xlsx", tmp.path());
        write_workbook(in / "c.xlsx", {.sheets = {{.title = "C", .xml = text_cell_sheet("c")}}});

        const convertertest::RunResult run = convertertest::convert({in, out, "utf-8"});

        // The lines: a converted, b's own lines, c converted, the totals.
        const int b_written = static_cast<int>(c.files.size());
        const int processed = 2 + (c.outcome == Outcome::Written);
        const int skipped = c.outcome == Outcome::Skipped;
        const int errors = c.outcome != Outcome::Written;
        if (run.lines.size() != 6 + c.lines.size() + 1) {
            std::string all;
            for (const auto& line : run.lines) all += line + "\n";
            ADD_FAILURE() << run.lines.size() << " lines:\n" << all;
            continue;
        }
        EXPECT_EQ(run.lines[0], "対象ファイル数: 3");
        EXPECT_EQ(run.lines[1], "[1/3] 開始: a.xlsx");
        EXPECT_EQ(run.lines[2], "  出力: a.csv (範囲 1x1)");
        EXPECT_EQ(run.lines[3], "[2/3] 開始: b.xlsx");
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_TRUE(matches(run.lines[4 + i], c.lines[i]))
                << run.lines[4 + i] << "\n  expected: " << c.lines[i].start << "…" << c.lines[i].detail.value_or("");
        const size_t after = 4 + c.lines.size();
        EXPECT_EQ(run.lines[after], "[3/3] 開始: c.xlsx");
        EXPECT_EQ(run.lines[after + 1], "  出力: c.csv (範囲 1x1)");
        EXPECT_EQ(run.lines[after + 2], convertertest::totals_line(processed, 3, 2 + b_written, skipped, errors));

        // The summary counts only finished files, and lists each in writing order.
        const ConversionSummary& s = run.summary;
        EXPECT_EQ(s.files_total, 3);
        EXPECT_EQ(s.files_processed, processed);
        EXPECT_EQ(s.files_skipped, skipped);
        EXPECT_EQ(s.errors, errors);
        EXPECT_EQ(s.sheets_written, 2 + b_written);
        EXPECT_FALSE(s.cancelled);
        if (s.output_files.size() != 2u + c.files.size()) {
            ADD_FAILURE() << s.output_files.size() << " files written";
            continue;
        }
        EXPECT_EQ(s.output_files.front(), out / "a.csv");
        EXPECT_EQ(s.output_files.back(), out / "c.csv");
        EXPECT_EQ(read_file(out / "a.csv"), "\"a\"\r\n");
        EXPECT_EQ(read_file(out / "c.csv"), "\"c\"\r\n");
        for (size_t i = 0; i < c.files.size(); ++i) {
            const fs::path& path = s.output_files[1 + i];
            EXPECT_EQ(path.parent_path(), out);
            EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(c.files[i].name_pattern)))
                << path.filename() << " does not match " << c.files[i].name_pattern;
            EXPECT_EQ(read_file(path), c.files[i].content) << path;
        }
        // Nothing else was left in the output folder.
        std::vector<std::string> listed;
        for (const auto& path : s.output_files) listed.push_back(path.filename().string());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(files_in(out), listed);
    }
}

INSTANTIATE_TEST_SUITE_P(Expat, BrokenWorkbooks, ::testing::ValuesIn(expat_deferral_modes()),
                         [](const ::testing::TestParamInfo<ReparseDeferral>& info) {
                             return deferral_name(info.param);
                         });

}  // namespace
