// Replays every input kept from fuzzing through the work of the target that
// found it. The folder under fuzz/regressions/ names the target, and what its
// kept inputs once did:
//  - package (the bytes of a workbook file) and parts (the parts of a package):
//    crashed, hung or broke an expectation of the converter;
//  - sheet_xml (a worksheet part): made our XML scanner and expat disagree,
//    one accepting the part and the other refusing it, or the two reading
//    different rows.
// Each test is named after the target and the input's file, as in
// "sheet_xml/XmlEngines.AgreeOnRowsAndRefusal/part_ends_inside_cdata_end".

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

struct KeptInput {
    fs::path path;
    void (*replay)(std::string_view bytes);  // the target's work
};

// What a failing test shows as its parameter.
void PrintTo(const KeptInput& input, std::ostream* out) { *out << input.path.string(); }

std::vector<KeptInput> kept_inputs(const char* target, void (*replay)(std::string_view)) {
    std::vector<KeptInput> inputs;
    const fs::path dir = fs::path(TABULON_FUZZ_REGRESSIONS) / target;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) inputs.push_back({entry.path(), replay});
    std::sort(inputs.begin(), inputs.end(), [](const KeptInput& a, const KeptInput& b) { return a.path < b.path; });
    return inputs;
}

// "part-ends-inside-cdata-end.xml" becomes "part_ends_inside_cdata_end".
std::string test_name(const ::testing::TestParamInfo<KeptInput>& info) {
    std::string name = info.param.path.stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class KeptInputTest : public ::testing::TestWithParam<KeptInput> {
protected:
    // Replays the input; the harness aborts the process on a broken expectation.
    void replay() const {
        std::ifstream in(GetParam().path, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        tabulon::fuzz::prepare();
        GetParam().replay(bytes);
    }
};

class Converter : public KeptInputTest {};
class XmlEngines : public KeptInputTest {};

TEST_P(Converter, StaysWithinExpectations) { replay(); }
TEST_P(XmlEngines, AgreeOnRowsAndRefusal) { replay(); }

INSTANTIATE_TEST_SUITE_P(package, Converter, ::testing::ValuesIn(kept_inputs("package", tabulon::fuzz::convert_package)),
                         test_name);
INSTANTIATE_TEST_SUITE_P(parts, Converter, ::testing::ValuesIn(kept_inputs("parts", tabulon::fuzz::convert_parts)),
                         test_name);
INSTANTIATE_TEST_SUITE_P(sheet_xml, XmlEngines,
                         ::testing::ValuesIn(kept_inputs("sheet_xml", tabulon::fuzz::compare_xml_engines)), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Converter);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(XmlEngines);

}  // namespace
