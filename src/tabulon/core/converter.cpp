#include "tabulon/core/converter.h"

#include <stdexcept>

namespace tabulon::core {

ConversionSummary convert_directory(const ConversionOptions&, const LogFn&, const CancelFn&) {
    throw std::runtime_error("conversion core not built yet");
}

}  // namespace tabulon::core
