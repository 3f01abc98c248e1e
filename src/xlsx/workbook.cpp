#include "xlsx/workbook.h"

namespace xlsx {

std::unique_ptr<Workbook> Workbook::open(const std::filesystem::path& path, Mode) {
    throw Error("workbook reader not built yet: " + path.string());
}

}  // namespace xlsx
