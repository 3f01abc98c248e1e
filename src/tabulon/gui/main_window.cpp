#include "tabulon/gui/main_window.h"

#include <stdexcept>

namespace tabulon::gui {

void run() { throw std::runtime_error("main window not built yet"); }

}  // namespace tabulon::gui
