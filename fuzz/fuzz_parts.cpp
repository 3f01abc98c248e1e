// Fuzz target: the parts of a workbook package, packed into a package per input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tabulon::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tabulon::fuzz::convert_parts(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
