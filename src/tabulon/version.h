#pragma once

#include <string_view>

namespace tabulon {

// The package's version text; nothing in the application reads it.
inline constexpr std::string_view VERSION = "0.1.0";

}  // namespace tabulon
