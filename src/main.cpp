#include <exception>
#include <iostream>

#include "tabulon/gui/main_window.h"
#include "tabulon/logging_utils.h"

int main() {
    try {
        tabulon::configure_logging();
        tabulon::gui::run();
    } catch (const std::exception& e) {
        std::cerr << "tabulon-converter: start-up failed: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
