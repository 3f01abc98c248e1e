/*
 * Builds an error's plain four-entry record; an absent optional text becomes std::monostate, so
 * its entry stays but holds nothing.
 */
#include "tabulon/errors.h"

namespace tabulon {

namespace {

ErrorDictValue optional_text(const std::optional<std::string>& value) {
    if (value) return *value;
    return std::monostate{};
}

}  // namespace

ErrorDict ToviSystemError::to_dict() const {
    return {
        {"message", message},
        {"code", optional_text(code)},
        {"user_message", optional_text(user_message)},
        {"fatal", fatal},
    };
}

}  // namespace tabulon
