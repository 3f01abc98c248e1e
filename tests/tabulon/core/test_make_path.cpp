/*
 * Pins make_path's lexical clean-up: doubled separators, "." segments and trailing separators
 * vanish, ".." stays, empty text becomes ".", and exactly two leading slashes survive.
 */
#include <gtest/gtest.h>

#include "tabulon/core/fs_probe.h"

using tabulon::core::make_path;

TEST(MakePath, CollapsesSeparatorsAndDotSegmentsButKeepsDotDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"/data/in/", "/data/in"},
        {"/data//in", "/data/in"},
        {"/data/./in/.", "/data/in"},
        {"data/../in", "data/../in"},
        {"./rel", "rel"},
        {".", "."},
        {"", "."},
        {"/", "/"},
        {"///x", "/x"},
        {"//server/share/", "//server/share"},
        {"入力/フォルダ/", "入力/フォルダ"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(make_path(text).string(), expected) << text;
}
