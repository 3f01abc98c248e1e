// Our XML scanner against expat: a worksheet part read by both gives the same
// rows, or both refuse it (each in its own words); the scanner's outcome, error
// text and place included, is the same wherever the part is cut into chunks.
// Then what only the scanner has: its limits, and the handing over of parts in
// other encodings to expat.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "expat_deferral.h"
#include "reader_test_util.h"
#include "row_pieces.h"
#include "xlsx/workbook_data.h"
#include "xlsx/worksheet.h"

using namespace testsupport;
using namespace xlsx::detail;
using readertest::describe;

namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A worksheet part around `data`, the content of sheetData.
std::string sheet(const std::string& data) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<worksheet xmlns=\"" +
           kMainNs + "\"><sheetData>" + data + "</sheetData></worksheet>";
}

class ScannerAndExpat : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        WorkbookSpec spec;
        spec.sheets.push_back({"S", sheet("")});
        spec.shared_strings = shared_strings_xml({"<t>zero</t>", "<t>one</t>"});
        spec.styles = styles_xml({0, 14});
        write_workbook(*dir_ / "book.xlsx", spec);
        workbook_ = xlsx::Workbook::open(*dir_ / "book.xlsx", xlsx::Mode::CachedValues).release();
    }
    static void TearDownTestSuite() {
        delete workbook_;
        delete dir_;
    }

    // Everything the reader yields for the part `xml`, or the error that stops it.
    static std::string read(const std::string& xml, XmlEngine engine, std::vector<size_t> cuts = {}) {
        return read_sheet_events(workbook_->worksheets()[0].data(),
                                 std::make_unique<PieceSource>(xml, std::move(cuts)), engine);
    }

    // The error that stops the reader of the part `source`, or "".
    static std::string read_made_up(std::unique_ptr<ByteSource> source, XmlEngine engine = XmlEngine::Scanner) {
        SheetReader reader(workbook_->worksheets()[0].data(), true, Formulas::None, std::move(source), engine);
        return readertest::error_text([&] {
            while (reader.next() != SheetReader::Event::End) {
            }
        });
    }

    static void expect_same(const std::string& xml) {
        const std::string expat = read(xml, XmlEngine::Expat);
        EXPECT_EQ(read(xml, XmlEngine::Scanner), expat) << xml;
    }

    static TempDir* dir_;
    static xlsx::Workbook* workbook_;
};

TempDir* ScannerAndExpat::dir_ = nullptr;
xlsx::Workbook* ScannerAndExpat::workbook_ = nullptr;

// `xml` without the XML declaration it begins with.
std::string without_declaration(const std::string& xml) { return xml.substr(xml.find("?>") + 2); }

// The error of the scanner for the worksheet part at `place` ("line 1, column 5: reason").
std::string malformed(const std::string& place) {
    return "error: malformed XML in xl/worksheets/sheet1.xml at " + place;
}

// The cell "A1" holding inline text `content`.
std::string inline_cell(const std::string& content) {
    return R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + content + "</t></is></c></row>";
}

TEST_F(ScannerAndExpat, TrickyButWellFormedParts) {
    const std::string big_value(600 * 1024, 'v');
    const std::string big_text(700 * 1024, 't');
    std::string many_attributes = "<x:z xmlns:x=\"urn:o\"";
    for (int i = 0; i < 40; ++i) many_attributes += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    many_attributes += "/>";
    const std::string cases[] = {
        sheet(inline_cell("&lt;&gt;&amp;&apos;&quot;")),
        sheet(inline_cell("&#65;&#x42;&#x1F600;&#0000067;&#xd7ff;&#xE000;&#xFFFD;&#x10FFFF;&#9;&#10;&#13;")),
        sheet(R"(<row r="1"><c r="&#x41;&#49;"><v>&#x34;2</v></c></row>)"),
        sheet(R"(<row r="1"><c r="A1"><v><![CDATA[12]]></v></c><c r="B1" t="inlineStr"><is><t>a<![CDATA[<b>]]]]>c</t></is></c></row>)"),
        sheet(inline_cell("<![CDATA[]]>x<![CDATA[a]]b]]]>y<![CDATA[\r\nz\r]]>")),
        sheet(R"(<row r="1"><c r="A1"><v>1<!-- a - b -->2<!---->3</v></c><c r="B1"><v>4<?pi x?>5<?p?>6</v></c></row>)"),
        "<!-- before -->\n<?pi before?>" + without_declaration(sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")) +
            "<!-- after --><?pi?>\n\t ",
        std::string("<x:worksheet xmlns:x=\"") + kMainNs + "\" xmlns:o='urn:other'><x:sheetData>" +
            R"(<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c><o:c r="B1"><x:v>2</x:v></o:c></x:row>)" +
            "<row r=\"2\" xmlns=\"" + kMainNs + "\"><c r=\"A2\" xmlns:y=\"" + kMainNs +
            "\"><y:v>3</y:v></c></row></x:sheetData></x:worksheet>",
        sheet("<row\r\n r = '1'\tspans=\"1:2\"><c r='A1' t=\"s\"><v>1</v></c><c\nr=\"B1\"\ts='1'><v>2</v></c></row>"),
        sheet(inline_cell("a\r\nb\rc\nd\r\r\n")),
        sheet("\n  <row r=\"1\">\r\n    <c r=\"A1\" t=\"inlineStr\">\n <is> <t xml:space=\"preserve\"> sp </t> </is></c>\n  </row>\r\n"),
        "\xEF\xBB\xBF" + sheet(inline_cell("bom")),
        std::string("<?xml version='1.0' encoding='utf-8'?><worksheet xmlns='") + kMainNs +
            "'><sheetData>" + inline_cell("single") + "</sheetData></worksheet>",
        std::string("<worksheet xmlns=\"") + kMainNs + "\"><sheetData>" + inline_cell("no declaration") +
            "</sheetData></worksheet>",
        sheet(inline_cell("漢字 ｶﾀｶﾅ é ß 😀") + "<日本 属性=\"値\"><名前/></日本>"),
        sheet(R"(<row r="1"/><row r="2"><c r="A2"/><c r="B2"><v/></c><c r="C2" t="inlineStr"><is/></c></row>)"),
        sheet(R"(<row r="1"><c r="A1" t="str"><f>A2&amp;"&lt;"&#38;'x'</f><v>&lt;</v></c></row>)"),
        sheet(R"(<row r="1"><c r="A1"><v>1</v></c>)" + many_attributes + R"(<x:big xmlns:x="urn:o" v=")" +
              big_value + R"("/></row>)"),
        sheet(inline_cell(big_text)),
    };
    for (const std::string& xml : cases) expect_same(xml);
    // Normalized attribute values show in the errors that quote them.
    for (const char* ref : {"A\t1", "A\n1", "A\r\n1", "A\r1", "A&#9;1", "A&#10;1", "A&#13;1", "A&#x20;1"})
        expect_same(sheet(std::string(R"(<row r="1"><c r=")") + ref + R"("><v>1</v></c></row>)"));
}

// A prefix or the default namespace bound again inside an element is bound
// as before once the element ends; a prefix that nothing declares is in no
// namespace of ours. Rows and cells in another namespace are skipped with
// what they hold.
TEST_F(ScannerAndExpat, PrefixesBoundAgainInsideAnElementAndNeverDeclared) {
    const std::string xml =
        std::string("<x:worksheet xmlns:x=\"") + kMainNs + "\" xmlns=\"urn:o\"><x:sheetData>" +
        R"(<x:row r="1" xmlns:x="urn:o"><x:c r="A1"><x:v>1</x:v></x:c></x:row>)" +
        R"(<x:row r="2"><x:c r="A2" xmlns:x="urn:o"><x:v>2</x:v></x:c><x:c r="B2"><x:v>3</x:v></x:c></x:row>)" +
        R"(<x:row r="3" xmlns:x="urn:o"><x:c r="A3" xmlns:x=")" + kMainNs + R"("><x:v>4</x:v></x:c></x:row>)" +
        "<row r=\"4\" xmlns=\"" + kMainNs + "\"><c r=\"A4\"><v>5</v></c></row>" +
        R"(<row r="5"><c r="A5"><v>6</v></c></row><q:row r="6"><x:c r="A6"><x:v>7</x:v></x:c></q:row>)" +
        R"(<x:row r="7"><x:c r="A7"><x:v>8</x:v></x:c></x:row></x:sheetData></x:worksheet>)";
    for (const XmlEngine engine : {XmlEngine::Scanner, XmlEngine::Expat})
        EXPECT_EQ(read(xml, engine), "row 2: 2=int:3\nrow 4: 1=int:5\nrow 7: 1=int:8\n")
            << (engine == XmlEngine::Scanner ? "scanner" : "expat");
}

// A long row comes in the same pieces from both parsers, wherever the part is
// cut, also where a piece ends at an empty cell element, which both report as
// ended before the cursor takes the piece.
TEST_F(ScannerAndExpat, ALongRowComesInTheSamePieces) {
    ScopedRowPieces pieces(2);
    const std::string xml = sheet(
        R"(<row r="1"><c r="A1" t="str"><v>aa</v></c><c r="B1"/><c r="C1"><v>33</v></c>)"
        R"(<c r="D1" t="inlineStr"><is><t>d</t></is></c></row><row r="2"><c r="A2"><v>1</v></c></row>)");
    const std::string expected = "piece 1: 1=text:aa\npiece 1: 2=absent 3=int:33\nrow 1: 4=text:d\nrow 2: 1=int:1\n";
    EXPECT_EQ(read(xml, XmlEngine::Expat), expected);
    for (size_t cut = 0; cut < xml.size(); ++cut) EXPECT_EQ(read(xml, XmlEngine::Scanner, {cut}), expected) << cut;
}

// A malformed part, and the scanner's error where its text or place matters.
struct Refused {
    std::string xml;
    std::string scanner_error = {};  // none: only that both refuse it
};

TEST_F(ScannerAndExpat, MalformedPartsAreRefusedByBoth) {
    const std::string row = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
    // The reader stops at the end of the rows: what follows the root is read only without them.
    const std::string no_rows = std::string("<worksheet xmlns=\"") + kMainNs + "\"><dimension ref=\"A1\"/></worksheet>";
    std::string dozens = R"(<row r="1")";
    for (int i = 0; i < 30; ++i) dozens += " a" + std::to_string(i) + "=\"\"";
    dozens += " a7=\"\"/>";
    // An error after many lines, with CR LF and text beyond ASCII, past the first buffer.
    std::string late;
    for (int i = 1; i <= 5000; ++i)
        late += "<row r=\"" + std::to_string(i) + "\">\r\n<c r=\"A" + std::to_string(i) +
                "\" t=\"inlineStr\"><is><t>行 " + std::to_string(i) + " é\r\n</t></is></c></row>\n";
    const Refused cases[] = {
        {"", malformed("line 1, column 1: no root element")},
        {"   "},
        {sheet("<row r=\"1\"></sheetData>"), malformed("line 1, column 157: end tag does not match the start tag")},
        {sheet(row).substr(0, 120), malformed("line 1, column 56: the part ends inside markup")},
        {no_rows + "junk", malformed("line 1, column 111: content after the root element")},
        {no_rows + "<second/>", malformed("line 1, column 111: content after the root element")},
        {no_rows + "&amp;"},
        {no_rows + "</worksheet>"},
        {"x" + sheet(row), malformed("line 1, column 1: content before the root element")},
        {"</a>" + sheet(row)},
        {sheet(R"(<row r="1" r="2"/>)"), malformed("line 1, column 155: duplicate attribute")},
        {sheet(dozens), malformed("line 1, column 355: duplicate attribute")},
        {sheet(R"(<row r=1/>)"), malformed("line 1, column 151: unexpected character")},
        {sheet(R"(<row r="1"spans="1:1"/>)")},
        {sheet(R"(<row r="<"/>)")},
        {sheet(R"(<row r="1" x/>)")},
        {sheet(R"(<row r="1"/ >)")},
        {sheet(R"(<row r="1"></ row>)")},
        {sheet(R"(<row r="1"></row x>)")},
        {sheet(R"(<1row/>)")},
        {sheet(inline_cell("&unknown;")), malformed("line 1, column 186: undefined entity")},
        {sheet(R"(<row r="&unknown;"/>)"), malformed("line 1, column 152: undefined entity")},
        {sheet(R"(<row r="1" spans="&#0;"/>)")},
        {sheet(inline_cell("&#0;")), malformed("line 1, column 186: reference to an invalid character")},
        {sheet(inline_cell("&#xD800;"))},
        {sheet(inline_cell("&#x110000;"))},
        {sheet(inline_cell("&#99999999999999999999;"))},
        {sheet(inline_cell("&#xFFFE;"))},
        {sheet(inline_cell("&#31;"))},
        {sheet(inline_cell("&#x;"))},
        {sheet(inline_cell("&#X41;"))},
        {sheet(inline_cell("&#65"))},
        {sheet(inline_cell("&amp"))},
        {sheet(inline_cell("& "))},
        {sheet(inline_cell("&1a;"))},
        {sheet(inline_cell("a]]>b")), malformed("line 1, column 187: \"]]>\" in text")},
        {sheet(inline_cell("a\x01")), malformed("line 1, column 187: invalid character")},
        {sheet(inline_cell("a\x0B"))},
        {sheet(inline_cell(std::string("a\0b", 3)))},
        {sheet(inline_cell("\x80"))},
        {sheet(inline_cell("\xC3"))},
        {sheet(inline_cell("\xC0\x80")), malformed("line 1, column 186: invalid character")},
        {sheet(inline_cell("\xE0\x80\x80"))},
        {sheet(inline_cell("\xED\xA0\x80"))},
        {sheet(inline_cell("\xEF\xBF\xBE"))},
        {sheet(inline_cell("\xF4\x90\x80\x80"))},
        {sheet(inline_cell("\xFF"))},
        {sheet("<row r=\"1\" spans=\"\x01\"/>"), malformed("line 1, column 162: invalid character")},
        {sheet("<row r=\"1\" spans=\"\xC3\"/>")},
        {sheet("<row\xCD\xBE/>")},
        {sheet(inline_cell("abc")).substr(0, sheet(inline_cell("abc")).find("abc") + 3) + "\xE6\xBC",
         malformed("line 1, column 189: invalid character")},
        {sheet(inline_cell("<!-- a -- b -->"))},
        {sheet(inline_cell("<!-- a --->"))},
        {sheet(inline_cell("<!-- \x01 -->"))},
        {sheet(inline_cell("<?xml x?>")),
         malformed("line 1, column 186: XML declaration not at the start of the part")},
        {sheet(inline_cell("<?XML x?>"))},
        {sheet(inline_cell("<?pi?x?>"))},
        {sheet(inline_cell("<?pi \x01?>"))},
        {sheet(inline_cell("<![CDATA[x")), malformed("line 1, column 186: the part ends inside markup")},
        {sheet(inline_cell("<![cdata[x]]>"))},
        {sheet(inline_cell("<![CDATA[\x01]]>"))},
        {sheet(inline_cell("<!DOCTYPE x>"))},
        {sheet(inline_cell("<!foo>"))},
        {sheet(inline_cell("< t>"))},
        {sheet(R"(<row r="1"><c r="A1"><v>1</v)")},
        {sheet(R"(<row r="1"><c r="A1"><v>1</v></c><!-- open)"),
         malformed("line 1, column 177: the part ends inside markup")},
        {sheet(R"(<row r="1"><c r="A1"><?pi open)")},
        {sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&amp)")},
        {"<!DOCTYPE worksheet>" + sheet(row),
         "error: DOCTYPE not allowed in xl/worksheets/sheet1.xml at line 1, column 1"},
        {"<!DOCTYPE worksheet [<!ENTITY e \"x\">]>" + sheet(row)},
        {"<!DOCTYPE worksheet SYSTEM \"a>b\">" + sheet(row)},
        {"<!doctype worksheet>" + sheet(row)},
        {"<![CDATA[x]]>" + sheet(row)},
        {no_rows + "<![CDATA[x]]>"},
        {no_rows + "<!-- a -- b -->"},
        {no_rows + "\x0B"},
        {" " + sheet(row), malformed("line 1, column 2: XML declaration not at the start of the part")},
        {"<!-- c -->" + sheet(row), malformed("line 1, column 11: XML declaration not at the start of the part")},
        {no_rows + "<?xml version=\"1.0\"?>"},
        {R"(<?xml?>)" + sheet(row).substr(sheet(row).find("?>") + 2)},
        {R"(<?xml encoding="UTF-8"?><worksheet/>)"},
        {R"(<?xml version="1 0"?><worksheet/>)", malformed("line 1, column 17: bad XML declaration")},
        {R"(<?xml version="1.0"encoding="UTF-8"?><worksheet/>)"},
        {R"(<?xml version="1.0" standalone="maybe"?><worksheet/>)"},
        {R"(<?xml version="1.0" standalone="yes" encoding="UTF-8"?><worksheet/>)"},
        {R"(<?xml version="1.0" encoding=""?><worksheet/>)"},
        {R"(<?xml version="1.0" encoding="-x"?><worksheet/>)"},
        {R"(<?xml version="1.0" foo="x"?><worksheet/>)"},
        {R"(<?xml version="1.0" ?x><worksheet/>)"},
        {R"(<?xml ve rsion="1.0"?><worksheet/>)"},
        {R"(<?xml version="1.0" encod"UTF-8"?><worksheet/>)"},
        {R"(<?xml version="1.0" encoding="UTF-8" x?><worksheet/>)"},
        {R"(<?xml<?><worksheet/>)"},
        {no_rows + "\n<!x-- a -->"},
        {no_rows + "\n<!-x-->"},
        {no_rows + "<-", malformed("line 1, column 111: content after the root element")},
        {no_rows + "3!"},
        {no_rows + "\n x y", malformed("line 2, column 2: content after the root element")},
        {no_rows + "]"},
        {"(" + sheet(row)},
        {"xx" + sheet(row)},
        {"x y" + sheet(row)},
        {sheet(R"(<row r="1"><c r="\xE6)")},
        // The part ends inside a character, after the start of a reference.
        {sheet(inline_cell("&")).substr(0, sheet(inline_cell("&")).find('&') + 1) + "\xDD",
         malformed("line 1, column 186: the part ends inside markup")},
        // The part ends inside the "]]>" that would close a CDATA section.
        {R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[x])",
         malformed("line 1, column 65: the part ends inside markup")},
        {R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[x]])"},
        {sheet(late + "</row>"), malformed("line 15001, column 3: end tag does not match the start tag")},
    };
    for (const auto& [xml, error] : cases) {
        const std::string expat = read(xml, XmlEngine::Expat), scanner = read(xml, XmlEngine::Scanner);
        EXPECT_NE(expat.find("error: "), std::string::npos) << "expat accepts " << xml;
        EXPECT_NE(scanner.find("error: "), std::string::npos) << "the scanner accepts " << xml;
        EXPECT_EQ(rows_and_refusal(scanner), rows_and_refusal(expat)) << xml;
        if (!error.empty()) {
            EXPECT_EQ(scanner.substr(std::min(scanner.rfind("error: "), scanner.size())), error) << xml;
        }
    }
}

// Every kind of token, cut in two at every offset and in pieces of a few bytes.
TEST_F(ScannerAndExpat, ChunkBoundariesAtEveryOffset) {
    const std::string good = "\xEF\xBB\xBF<?xml version='1.0' encoding=\"UTF-8\"?>\r\n<!-- c -->" + std::string("<worksheet xmlns=\"") +
                             kMainNs +
                             "\">\r\n<sheetData><row r='1' spans=\"1:3\">\r\n"
                             "<c r=\"A1\" t=\"inlineStr\"><is><t>漢&amp;字&#x1F600;\r\n<![CDATA[a]]]>x</t></is></c>"
                             "<c r=\"B1\"><v>1<?p 2?>3</v></c><c\tr=\"C1\" t=\"s\"><v>1</v></c></row><row r=\"2\"/>"
                             "</sheetData></worksheet>\r\n<!-- end -->";
    // Malformed late, so that the error's line and column must survive each cut.
    const std::string bad = good.substr(0, good.find("<row r=\"2\"/>")) + "<row r=\"2\">é</sheetData>";
    for (const std::string* xml : {&good, &bad}) {
        const std::string whole = read(*xml, XmlEngine::Scanner);
        ASSERT_EQ(rows_and_refusal(whole), rows_and_refusal(read(*xml, XmlEngine::Expat)));
        for (size_t cut = 1; cut < xml->size(); ++cut)
            ASSERT_EQ(read(*xml, XmlEngine::Scanner, {cut}), whole) << "cut at " << cut;
        for (const size_t piece : {1, 2, 3, 7}) {
            std::vector<size_t> cuts;
            for (size_t at = piece; at < xml->size(); at += piece) cuts.push_back(at);
            ASSERT_EQ(read(*xml, XmlEngine::Scanner, cuts), whole) << "pieces of " << piece;
        }
    }
    EXPECT_EQ(read(good, XmlEngine::Scanner), "row 1: 1=text:漢&字😀\na]x 2=int:13 3=text:one\nrow 2:\n");
    EXPECT_TRUE(read(bad, XmlEngine::Scanner).ends_with(malformed("line 5, column 107: end tag does not match the start tag")));
}

// UTF-16 of text from the Basic Multilingual Plane, little-endian, with its byte-order mark.
std::string utf16le(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t code;
        if (c < 0x80) {
            code = c;
            i += 1;
        } else if (c < 0xE0) {
            code = (c & 0x1Fu) << 6 | (utf8[i + 1] & 0x3Fu);
            i += 2;
        } else {
            code = (c & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu);
            i += 3;
        }
        out += static_cast<char>(code & 0xFF);
        out += static_cast<char>(code >> 8);
    }
    return out;
}

TEST_F(ScannerAndExpat, PartsInOtherEncodingsGoToExpat) {
    const std::string data = inline_cell("漢字 é") + R"(<row r="2"><c r="A2"><v>7</v></c></row>)";
    const std::string expected = "row 1: 1=text:漢字 é\nrow 2: 1=int:7\n";
    EXPECT_EQ(read(sheet(data), XmlEngine::Scanner), expected);
    const std::string utf16 = std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"") +
                              kMainNs + "\"><sheetData>" + data + "</sheetData></worksheet>";
    EXPECT_EQ(read(utf16le(utf16), XmlEngine::Scanner), expected);
    const std::string latin1 = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet xmlns=\"") +
                               kMainNs + "\"><sheetData>" + inline_cell("caf\xE9") + "</sheetData></worksheet>";
    EXPECT_EQ(read(latin1, XmlEngine::Scanner), "row 1: 1=text:café\n");
    // Cut right after the declaration or inside it, the bytes read so far still reach expat.
    for (const size_t cut : {1, 2, 10, 40, 50})
        EXPECT_EQ(read(latin1, XmlEngine::Scanner, {cut}), "row 1: 1=text:café\n") << cut;
    // What expat makes of an encoding it does not know.
    const std::string unknown = std::string("<?xml version=\"1.0\" encoding=\"utf8\"?><worksheet/>");
    EXPECT_EQ(read(unknown, XmlEngine::Scanner), read(unknown, XmlEngine::Expat));
}

// A source of a huge part made up as it is read: `head`, `count` times `fill`, then `tail`.
class MadeUpSource : public ByteSource {
public:
    MadeUpSource(std::string head, std::string fill, size_t count, std::string tail)
        : head_(std::move(head)), fill_(std::move(fill)), count_(count), tail_(std::move(tail)) {}
    size_t read(char* buffer, size_t capacity) override {
        size_t n = 0;
        while (n < capacity) {
            const std::string* piece = at_ < head_.size() ? &head_ : nullptr;
            size_t offset = at_;
            const size_t middle = fill_.size() * count_;
            if (!piece && at_ - head_.size() < middle) {
                piece = &fill_;
                offset = (at_ - head_.size()) % fill_.size();
            } else if (!piece) {
                offset = at_ - head_.size() - middle;
                if (offset >= tail_.size()) break;
                piece = &tail_;
            }
            const size_t take = std::min(capacity - n, piece->size() - offset);
            std::copy_n(piece->data() + offset, take, buffer + n);
            n += take;
            at_ += take;
        }
        return n;
    }
    const std::string& part_name() const override { return name_; }

private:
    std::string head_, fill_;
    size_t count_;
    std::string tail_;
    size_t at_ = 0;
    std::string name_ = "xl/worksheets/sheet1.xml";
};

// A sheet part up to its first row, with no declaration.
std::string sheet_head() { return std::string("<worksheet xmlns=\"") + kMainNs + "\"><sheetData>"; }

// How a part reaches a parser, in the tests of the markup limit.
struct Reading {
    std::string name;
    std::string head;  // the part up to where the long piece of markup comes
    XmlEngine engine;
    ReparseDeferral deferral;
    bool every_kind;  // every kind of markup, or only a tag
};

void PrintTo(const Reading& reading, std::ostream* out) { *out << reading.name; }

std::vector<Reading> markup_readings() {
    const std::string utf8_head = sheet_head();
    const std::string latin1_head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + utf8_head;
    std::vector<Reading> readings = {{"Scanner", utf8_head, XmlEngine::Scanner, ReparseDeferral::AsExpatHasIt, false}};
    for (const ReparseDeferral mode : expat_deferral_modes()) {
        readings.push_back({"Expat" + deferral_name(mode), utf8_head, XmlEngine::Expat, mode, true});
        readings.push_back({"Latin1ToExpat" + deferral_name(mode), latin1_head, XmlEngine::Scanner, mode, false});
    }
    return readings;
}

class MarkupLimit : public ScannerAndExpat, public ::testing::WithParamInterface<Reading> {};

// One piece of markup may take 64 MiB and not a byte more, through either
// parser, and through expat with its reparse deferral on or off: as the
// sheet's own parser, and after our scanner has handed it a part in another
// encoding. Refused, it is named by where it begins.
TEST_P(MarkupLimit, OnePieceTakesAtMost64MiB) {
    const Reading& reading = GetParam();
    const ScopedDeferral deferral(reading.deferral);
    // A piece of markup: what comes before it, its opening and closing, what follows.
    struct Piece {
        std::string name;
        std::string before, open, close, after;
    };
    const std::string end = "</sheetData></worksheet>";
    std::vector<Piece> pieces = {{"a tag", "", "<row r=\"1\" x=\"", "\"/>", end}};
    if (reading.every_kind) {
        // It begins far into a chunk, after a long tag.
        pieces.push_back({"a tag after one of 10 MiB", "<row r=\"1\" y=\"" + std::string(10u << 20, 'y') + "\"/>",
                          "<row r=\"2\" x=\"", "\"/>", end});
        pieces.push_back({"a comment", "", "<!--", "-->", end});
        pieces.push_back({"a CDATA section", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)", "<![CDATA[", "]]>",
                          "</t></is></c></row>" + end});
    }
    for (const Piece& piece : pieces) {
        SCOPED_TRACE(piece.name);
        // The reader's error for the sheet with that piece `bytes` long.
        const auto piece_of = [&](size_t bytes) {
            const size_t filler = bytes - piece.open.size() - piece.close.size();
            return read_made_up(
                std::make_unique<MadeUpSource>(reading.head + piece.before + piece.open, std::string(1024, 'x'),
                                               filler / 1024,
                                               std::string(filler % 1024, 'x') + piece.close + piece.after),
                reading.engine);
        };
        const std::string too_long = "markup longer than 64 MiB in xl/worksheets/sheet1.xml at line 1, column " +
                                     std::to_string(reading.head.size() + piece.before.size() + 1);
        EXPECT_EQ(piece_of(kMaxMarkupBytes), "");
        EXPECT_EQ(piece_of(kMaxMarkupBytes + 1), too_long);
        EXPECT_EQ(piece_of(65u << 20), too_long);
    }
}

INSTANTIATE_TEST_SUITE_P(Readings, MarkupLimit, ::testing::ValuesIn(markup_readings()),
                         [](const ::testing::TestParamInfo<Reading>& info) { return info.param.name; });

TEST_F(ScannerAndExpat, NestingAndTextAreBounded) {
    const std::string head = sheet_head();
    // Each open element counts its name and 64 bytes: the 16,130th <a> in the sheet data passes 1 MiB.
    for (const XmlEngine engine : {XmlEngine::Scanner, XmlEngine::Expat})
        EXPECT_EQ(read_made_up(std::make_unique<MadeUpSource>(head, "<a>", 2u << 20, ""), engine),
                  "elements nested too deeply in xl/worksheets/sheet1.xml at line 1, column 48476");
    // Text is passed on piece by piece: a long one only meets the limit of a cell's text.
    const std::string open_text = inline_cell("").substr(0, inline_cell("").find("<t>") + 3);
    EXPECT_EQ(read_made_up(std::make_unique<MadeUpSource>(head + open_text, "t", 65u << 20, "")),
              "text longer than 64 MiB in xl/worksheets/sheet1.xml, cell A1");
}

TEST_F(ScannerAndExpat, EveryWorksheetOfTheCorpusReadsAlike) {
    const auto dir = corpus_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus of real workbooks at " << dir;
    size_t sheets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".xlsx" && ext != ".xlsm") continue;
        std::unique_ptr<xlsx::Workbook> workbook;
        try {
            workbook = xlsx::Workbook::open(entry.path(), xlsx::Mode::CachedValues);
        } catch (const xlsx::Error&) {
            continue;  // the broken ones, which the corpus test names
        }
        for (const xlsx::Sheet& sheet : workbook->worksheets()) {
            const SheetData& data = sheet.data();
            const auto stream = [&] { return std::make_unique<PartStream>(*data.workbook->package, data.entry); };
            EXPECT_EQ(read_sheet_events(data, stream(), XmlEngine::Scanner),
                      read_sheet_events(data, stream(), XmlEngine::Expat))
                << entry.path().filename() << " " << sheet.title();
            ++sheets;
        }
    }
    EXPECT_GT(sheets, 50u);
}

TEST_F(ScannerAndExpat, AFailedReaderFailsAgainAlike) {
    SheetReader reader(workbook_->worksheets()[0].data(), true, Formulas::None,
                       std::make_unique<PieceSource>(sheet("<row r=\"1\"></sheetData>"), std::vector<size_t>{}),
                       XmlEngine::Scanner);
    const std::string first = readertest::error_text([&] { reader.next(); });
    EXPECT_EQ("error: " + first, malformed("line 1, column 157: end tag does not match the start tag"));
    EXPECT_EQ(readertest::error_text([&] { reader.next(); }), first);
}

}  // namespace
