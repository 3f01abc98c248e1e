// Fuzz target: the bytes of a workbook file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tabulon::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tabulon::fuzz::convert_package(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
