#pragma once

namespace tabulon::gui {

// Creates or reuses the application object, shows the main window and runs
// the event loop until the window is closed.
void run();

}  // namespace tabulon::gui
