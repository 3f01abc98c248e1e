// Saves a picture of the main window as a PNG file, drawn on Qt's offscreen
// platform unless another one is chosen:
//   tabulon-screenshot [file.png]
// The layout is the product's main_window.ui; without an argument the picture
// goes to screenshot.png in the build folder.

#include <QApplication>
#include <QPixmap>

#include <exception>
#include <iostream>

#include "tabulon/gui/main_window.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString output =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(TABULON_SCREENSHOT_FILE);
    try {
        tabulon::gui::MainWindow window(QStringLiteral(TABULON_UI_FILE));
        window.show();
        QApplication::processEvents();
        if (!window.grab().save(output, "PNG")) {
            std::cerr << "tabulon-screenshot: cannot write " << output.toStdString() << '\n';
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "tabulon-screenshot: " << e.what() << '\n';
        return 1;
    }
    std::cout << output.toStdString() << '\n';
    return 0;
}
