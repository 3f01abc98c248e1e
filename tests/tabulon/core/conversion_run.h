#pragma once

// A conversion run as the tests see it: every progress line it logged, in
// order, and the summary it handed back.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tabulon/core/converter.h"
#include "workbook_builder.h"

namespace convertertest {

inline const tabulon::core::CancelFn never = [] { return false; };

struct RunResult {
    std::vector<std::string> lines;
    tabulon::core::ConversionSummary summary;
};

// Runs a conversion; `at_line` sees each line right after it is logged, which
// is where a test can make a fault of the environment.
inline RunResult convert(const tabulon::core::ConversionOptions& options,
                         const tabulon::core::CancelFn& is_cancelled = never,
                         const std::function<void(const std::string&)>& at_line = {}) {
    RunResult run;
    run.summary = tabulon::core::convert_directory(
        options,
        [&](const std::string& line) {
            run.lines.push_back(line);
            if (at_line) at_line(line);
        },
        is_cancelled);
    return run;
}

// The totals line that ends a run that was not cancelled.
inline std::string totals_line(int processed, int total, int sheets, int skipped, int errors) {
    return "完了: 処理ファイル " + std::to_string(processed) + "/" + std::to_string(total) + ", 出力シート " +
           std::to_string(sheets) + ", スキップファイル " + std::to_string(skipped) + ", エラー " +
           std::to_string(errors);
}

// A test with an input folder (made) and an output folder (not yet made) of its own.
class ConversionTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    std::filesystem::path in = tmp / "in";
    std::filesystem::path out = tmp / "out";
    void SetUp() override { std::filesystem::create_directories(in); }
    tabulon::core::ConversionOptions options(const std::string& encoding = "utf-8") const {
        return {in, out, encoding};
    }
};

}  // namespace convertertest
