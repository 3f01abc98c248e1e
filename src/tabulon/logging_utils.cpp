#include "tabulon/logging_utils.h"

namespace tabulon {

void configure_logging(const std::optional<std::filesystem::path>&) {}

namespace logging_detail {
void write(Level, std::string_view, const std::vector<std::string>*) {}
}  // namespace logging_detail

}  // namespace tabulon
