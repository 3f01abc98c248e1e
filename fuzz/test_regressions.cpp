// Replays every input kept from fuzzing through the fuzz targets' own work:
// each once crashed, hung or broke an expectation of the converter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

struct Input {
    std::string target;  // "package", "parts" or "sheet_xml"
    fs::path path;
};

std::vector<Input> kept_inputs() {
    std::vector<Input> inputs;
    for (const char* target : {"package", "parts", "sheet_xml"}) {
        const fs::path dir = fs::path(TABULON_FUZZ_REGRESSIONS) / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) inputs.push_back({target, entry.path()});
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    return inputs;
}

class FuzzRegression : public ::testing::TestWithParam<Input> {};

TEST_P(FuzzRegression, ConvertsWithinExpectations) {
    std::ifstream in(GetParam().path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    tabulon::fuzz::prepare();
    // The harness aborts the process on a broken expectation.
    if (GetParam().target == "package") tabulon::fuzz::convert_package(bytes);
    else if (GetParam().target == "parts") tabulon::fuzz::convert_parts(bytes);
    else tabulon::fuzz::compare_xml_engines(bytes);
}

INSTANTIATE_TEST_SUITE_P(Kept, FuzzRegression, ::testing::ValuesIn(kept_inputs()),
                         [](const ::testing::TestParamInfo<Input>& info) {
                             std::string name = info.param.target + "_" + info.param.path.stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

}  // namespace
