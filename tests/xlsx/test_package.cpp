// The package: part lookup, relationship targets, and the files and parts it refuses.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "failing_reads.h"
#include "reader_test_util.h"
#include "xlsx/package.h"
#include "xlsx/relationships.h"
#include "xlsx/shared_strings.h"

using namespace testsupport;
using namespace xlsx::detail;
using readertest::error_text;

namespace {

const std::string kSheet = worksheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");

// resolve_target joins a target to its source's folder: a leading slash starts from the root, .
// and .. collapse and .. never climbs above the root, %xx escapes become bytes while a % without
// two hex digits stays, backslashes count as slashes, doubled slashes collapse, and an empty
// source or one without a folder resolves from the root.
TEST(Relationships, TargetsResolveAgainstTheSourceFolder) {
    struct Case {
        const char* source;
        const char* target;
        const char* expected;
    };
    const Case cases[] = {
        {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "../xl/styles.xml", "xl/styles.xml"},
        {"xl/workbook.xml", "./a/../b.xml", "xl/b.xml"},
        {"xl/workbook.xml", "../../../x.xml", "x.xml"},
        {"xl/workbook.xml", "worksheets/sheet%201.xml", "xl/worksheets/sheet 1.xml"},
        {"xl/workbook.xml", "worksheets/%E3%81%82.xml", "xl/worksheets/\xE3\x81\x82.xml"},
        {"xl/workbook.xml", "100%.xml", "xl/100%.xml"},
        {"xl/workbook.xml", "worksheets\\sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"", "xl/workbook.xml", "xl/workbook.xml"},
        {"", "/xl//workbook.xml", "xl/workbook.xml"},
        {"workbook.xml", "sheet1.xml", "sheet1.xml"},
    };
    // Streaming the target names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(resolve_target(c.source, c.target), c.expected) << c.target;
}

// A part's relationships live in a _rels folder beside it, named after it plus .rels; the empty
// name stands for the package root. relationship_type keeps only the last segment of the type URI,
// so the transitional and strict namespaces give the same type.
TEST(Relationships, PartNamesAndTypes) {
    EXPECT_EQ(relationships_part_name(""), "_rels/.rels");
    EXPECT_EQ(relationships_part_name("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
    EXPECT_EQ(relationships_part_name("workbook.xml"), "_rels/workbook.xml.rels");
    EXPECT_EQ(relationship_type("http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"),
              "worksheet");
    EXPECT_EQ(relationship_type("http://purl.oclc.org/ooxml/officeDocument/relationships/sharedStrings"),
              "sharedStrings");
}

// find tries the exact name first, then a folded one that ignores case, treats backslashes as
// slashes and drops a leading slash.
TEST(Package, FindsPartsExactlyThenByFoldedName) {
    TempDir dir;
    write_zip(dir / "p.zip", {{"xl/Book.xml", "a"}, {"xl\\Sheets\\Sheet1.XML", "b"}, {"xl/book.xml", "c"}});
    Package package(dir / "p.zip");
    ASSERT_TRUE(package.find("xl/book.xml"));
    // The exact entry wins over xl/Book.xml, which folds to the same name.
    EXPECT_EQ(package.find("xl/book.xml")->name, "xl/book.xml");
    EXPECT_EQ(package.find("xl/Book.xml")->name, "xl/Book.xml");
    ASSERT_TRUE(package.find("xl/sheets/sheet1.xml"));
    EXPECT_EQ(package.find("/XL/SHEETS/sheet1.xml")->name, "xl\\Sheets\\Sheet1.XML");
    // Of two names that fold alike, the first entry's.
    EXPECT_EQ(package.find("XL/BOOK.XML")->name, "xl/Book.xml");
    EXPECT_FALSE(package.find("xl/sheet2.xml"));
    package.close();
    // After close() no part is found.
    EXPECT_FALSE(package.find("xl/book.xml"));
}

// Only the full 8-byte compound signature in a 512-byte file gets its own message; the same header
// cut to 7 bytes, an empty file and plain text get the generic one, each followed by the path.
TEST(Package, FilesThatAreNoZipPackage) {
    TempDir dir;
    // An encrypted workbook and an old binary workbook are compound documents.
    const std::string compound = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
    const std::string kNoZip = "not a ZIP package: ";
    const std::string kCompound =
        "an OLE compound file, not a ZIP package (a password-protected workbook or an .xls file): ";
    const std::tuple<const char*, std::string, std::string> files[] = {
        {"text.xlsx", "just some text\n", kNoZip},
        {"empty.xlsx", "", kNoZip},
        {"compound.xlsx", compound, kCompound},
        {"short.xlsx", compound.substr(0, 7), kNoZip}};
    for (const auto& [name, content, message] : files) {
        write_file(dir / name, content);
        const std::string text = error_text([&] { xlsx::Workbook::open(dir / name, xlsx::Mode::CachedValues); });
        EXPECT_EQ(text, message + (dir / name).string()) << name;
    }
    const std::string missing = error_text([&] { xlsx::Workbook::open(dir / "none.xlsx", xlsx::Mode::CachedValues); });
    // Only the prefix is checked, since the rest is the system's message for the failed open.
    EXPECT_EQ(missing.rfind("cannot open " + (dir / "none.xlsx").string() + ": ", 0), 0u) << missing;
    std::filesystem::create_directory(dir / "folder.xlsx");
    EXPECT_EQ(error_text([&] { xlsx::Workbook::open(dir / "folder.xlsx", xlsx::Mode::CachedValues); }),
              "cannot open " + (dir / "folder.xlsx").string() + ": not a regular file");
}

TEST(Package, AReadThatTheSystemFailsWhileOpeningIsAFileSystemError) {
    TempDir dir;
    const auto path = dir / "book.xlsx";
    write_workbook(path, {.sheets = {{"Data", kSheet}}});
    FailingReads reads;
    // fail_after(0) lets no bytes through, so the read made while opening fails.
    reads.fail_after(0);
    try {
        xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
        ADD_FAILURE() << "opened";
    } catch (const xlsx::FileSystemError& e) {
        const std::error_code eio(EIO, std::system_category());
        // The error keeps the system's code, EIO in the system category, and puts its message
        // after the path.
        EXPECT_EQ(e.code(), eio);
        EXPECT_EQ(std::string(e.what()), "cannot read " + path.string() + ": " + eio.message());
    }
}

TEST(Package, WorkbookPartThroughTheRootRelationshipsOrItsUsualName) {
    TempDir dir;
    WorkbookSpec spec;
    spec.sheets.push_back({"Data", kSheet});
    auto parts = workbook_parts(spec);

    // Without root relationships the usual name serves.
    std::vector<Part> no_root;
    for (const auto& part : parts)
        if (part.first != "_rels/.rels") no_root.push_back(part);
    write_zip(dir / "no_root.xlsx", no_root);
    EXPECT_EQ(xlsx::Workbook::open(dir / "no_root.xlsx", xlsx::Mode::CachedValues)->sheet_names(),
              std::vector<std::string>{"Data"});

    // Nor a workbook part at all.
    std::vector<Part> no_workbook;
    for (const auto& part : parts)
        if (part.first != "xl/workbook.xml") no_workbook.push_back(part);
    write_zip(dir / "no_workbook.xlsx", no_workbook);
    // The root relationships still name xl/workbook.xml, which is gone, so opening fails with the
    // file's path.
    EXPECT_EQ(error_text([&] { xlsx::Workbook::open(dir / "no_workbook.xlsx", xlsx::Mode::CachedValues); }),
              "no workbook part in " + (dir / "no_workbook.xlsx").string());
}

// Entry names differ from targets in case and slashes, so folded lookup finds each:
// /Content/Book.xml finds content/book.xml, whose relationships come from
// Content\_rels\Book.xml.rels. The workbook uses the strict namespace under a prefix and the sheet
// id another prefix, and the external relationship listed first is not taken as the workbook.
TEST(Package, OddPartNamesAndAbsoluteTargets) {
    TempDir dir;
    const std::vector<Part> parts = {
        {"_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="x" Type="http://example.com/relationships/officeDocument" TargetMode="External" Target="http://example.com/a.xml"/>)"
         R"(<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/Content/Book.xml"/>)"
         R"(</Relationships>)"},
        {"content/book.xml",
         R"(<x:workbook xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main"><x:sheets>)"
         R"(<x:sheet name="S" sheetId="1" xmlns:rel="http://purl.oclc.org/ooxml/officeDocument/relationships" rel:id="a"/>)"
         R"(</x:sheets></x:workbook>)"},
        {"Content\\_rels\\Book.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="a" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet" Target="../Sheets/One%20Sheet.xml"/>)"
         R"(</Relationships>)"},
        {"sheets/one sheet.xml", kSheet},
    };
    write_zip(dir / "odd.xlsx", parts);
    auto workbook = xlsx::Workbook::open(dir / "odd.xlsx", xlsx::Mode::CachedValues);
    ASSERT_EQ(workbook->worksheets().size(), 1u);
    // part_name is the resolved, decoded target, not the stored entry name sheets/one sheet.xml.
    EXPECT_EQ(workbook->worksheets()[0].part_name(), "Sheets/One Sheet.xml");
    EXPECT_EQ(readertest::sheet_rows(dir / "odd.xlsx"), std::vector<std::string>{"1 len=1: A=int:1"});
}

// Parts are streamed: one that inflates a hundredfold costs time only. What a
// part's reader holds is what is bounded.
TEST(Package, WhatAPartHoldsIsBoundedNotHowWellItCompresses) {
    TempDir dir;
    // 70 MiB of spaces after the root element of the shared text and styles parts is read through
    // without error.
    const std::string padding(70u << 20, ' ');
    WorkbookSpec padded;
    padded.sheets.push_back({"S", kSheet});
    padded.shared_strings = shared_strings_xml({"<t>a</t>"}) + padding;
    padded.styles = styles_xml({0}) + padding;
    write_workbook(dir / "padded.xlsx", padded);
    EXPECT_EQ(readertest::sheet_rows(dir / "padded.xlsx"), std::vector<std::string>{"1 len=1: A=int:1"});

    // Entries of 1,000 characters, past 16 MiB in all.
    const std::string long_text(1000, 'n');
    const auto many = [&](const std::string& one) {
        std::string out;
        // 17,000 entries of over 1,000 bytes each come to more than 17,000,000 bytes, past 16 MiB
        // (16,777,216).
        for (int i = 0; i < 17'000; ++i) out += one;
        return out;
    };
    const std::string sheet_entries = many("<sheet name=\"" + long_text + "\" sheetId=\"1\" r:id=\"rId1\"/>");
    const std::string relationship_entries = many(
        R"(<Relationship Id="x" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target=")" +
        long_text + R"("/>)");
    const std::string format_entries = many(R"(<numFmt numFmtId="200" formatCode=")" + long_text + R"("/>)");
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"xl/workbook.xml",
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
             sheet_entries + "</sheets></workbook>",
         "xl/workbook.xml holds more than 16 MiB of entries"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
             relationship_entries + "</Relationships>",
         "xl/_rels/workbook.xml.rels holds more than 16 MiB of entries"},
        {"xl/styles.xml",
         R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts>)" +
             format_entries + "</numFmts></styleSheet>",
         "xl/styles.xml holds more than 16 MiB of entries"},
    };
    WorkbookSpec spec;
    spec.sheets.push_back({"S", kSheet});
    spec.styles = styles_xml({0});
    // Each case swaps one part of an otherwise valid workbook for its oversized version, and the
    // error names that part.
    for (const auto& [part, content, expected] : cases) {
        std::vector<Part> parts = workbook_parts(spec);
        for (auto& [name, old] : parts)
            if (name == part) old = content;
        write_zip(dir / "held.xlsx", parts);
        EXPECT_EQ(error_text([&] { xlsx::Workbook::open(dir / "held.xlsx", xlsx::Mode::CachedValues); }), expected);
    }
}

TEST(SharedStrings, TheTableIsBoundedByItsTextAndItsEntries) {
    TempDir dir;
    WorkbookSpec spec;
    spec.sheets.push_back({"S", kSheet});
    // 1.1 MB, then 600 KB, 600 KB again: past 2 MiB only in all.
    spec.shared_strings = shared_strings_xml({"<t>" + std::string(1'100'000, 'a') + "</t>", "<t>b</t>",
                                              "<r><t>" + std::string(600'000, 'c') + "</t></r>",
                                              "<t>" + std::string(600'000, 'd') + "</t>"});
    write_workbook(dir / "sst.xlsx", spec);
    Package package(dir / "sst.xlsx");
    const PartEntry entry = *package.find("xl/sharedStrings.xml");
    // Each call reads the same entry again with one limit set and the others left at their
    // defaults; an empty result means nothing was thrown.
    const auto read = [&](SharedStringsLimits limits) {
        return error_text([&] { read_shared_strings(package, entry, limits); });
    };
    const size_t mib = 1u << 20;
    // The texts total 2,300,001 bytes: under 3 MiB (3,145,728), over 2 MiB (2,097,152). Four
    // entries pass a limit of 3, and entry 0, at 1,100,000 bytes, passes 1 MiB (1,048,576); text
    // inside the <r> run counts too.
    EXPECT_EQ(read({.text_bytes = 3 * mib}), "");
    EXPECT_EQ(read({.text_bytes = 2 * mib}), "the shared text table in xl/sharedStrings.xml holds more than 2 MiB of text");
    EXPECT_EQ(read({.entries = 3}), "the shared text table in xl/sharedStrings.xml has more than 3 entries");
    EXPECT_EQ(read({.entry_bytes = mib}), "shared text entry 0 in xl/sharedStrings.xml is longer than 1 MiB");
}

// The table's buffer grows many times, past the point where the C library maps
// it apart; every entry reads back as it was added, also after a move.
TEST(SharedStrings, EntriesReadBackAsTheBufferGrows) {
    // Empty entries come first, then 20,000 of lengths 0 to 96 that cycle through the letters.
    std::vector<std::string> entries = {"", "a", ""};
    for (int i = 0; i < 20000; ++i)
        entries.push_back(std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26)));
    entries.push_back(std::string(3u << 20, 'z'));  // more than all before it
    entries.push_back("end");
    SharedStrings table;
    for (const auto& entry : entries) table.add(entry);
    // Reading back from the moved-to table checks that moving keeps every entry and its position.
    const SharedStrings moved = std::move(table);
    ASSERT_EQ(moved.size(), entries.size());
    size_t mismatches = 0, bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        mismatches += moved[i] != entries[i];
        bytes += entries[i].size();
    }
    EXPECT_EQ(mismatches, 0u);
    // text_bytes() is the sum of entry lengths, with nothing added for empty entries.
    EXPECT_EQ(moved.text_bytes(), bytes);
}

// A shared text part that declares entities is refused at its DOCTYPE, before any entity is
// expanded, and the message gives the part, line and column.
TEST(Package, EntityDeclarationsAreRefused) {
    TempDir dir;
    const std::string laughs =
        R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>&b;</t></si></sst>)";
    WorkbookSpec spec;
    spec.sheets.push_back({"S", kSheet});
    spec.shared_strings = laughs;
    write_workbook(dir / "laughs.xlsx", spec);
    EXPECT_EQ(error_text([&] { xlsx::Workbook::open(dir / "laughs.xlsx", xlsx::Mode::CachedValues); }),
              "DOCTYPE not allowed in xl/sharedStrings.xml at line 1, column 36");
}

TEST(Package, MalformedXmlNamesPartLineAndColumn) {
    TempDir dir;
    const auto path = readertest::one_sheet_book(dir, "<worksheet>\n<sheetData><row></sheetData></worksheet>");
    EXPECT_EQ(error_text([&] { readertest::sheet_rows(path); }),
              "malformed XML in xl/worksheets/sheet1.xml at line 2, column 19: end tag does not match the start tag");

    WorkbookSpec spec;
    spec.sheets.push_back({"S", kSheet});
    // An empty styles part has no root element at all, so it fails at its very start.
    spec.styles = "";
    write_workbook(dir / "empty_styles.xlsx", spec);
    EXPECT_EQ(error_text([&] { xlsx::Workbook::open(dir / "empty_styles.xlsx", xlsx::Mode::CachedValues); }),
              "malformed XML in xl/styles.xml at line 1, column 1: no element found");
}

}  // namespace
