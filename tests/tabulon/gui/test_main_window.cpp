// Building the main window from its layout file: the widgets it requires, the
// failures of a bad file, the encoding list, the log pane and the controls.

#include <gtest/gtest.h>

#include <QCommandLinkButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui_support.h"
#include "tabulon/error_codes.h"
#include "tabulon/errors.h"
#include "workbook_builder.h"

using guitest::Window;
using tabulon::ToviSystemError;
namespace codes = tabulon::error_codes;

namespace {

// Pairs a widget class with an objectName; used both to generate layouts and to check the loaded
// window.
struct WidgetEntry {
    std::string cls;
    std::string name;
};

// The "two widgets missing" case expects the error to name outputButton, so the window must report
// outputButton before runButton.
const std::vector<WidgetEntry> kRequiredWidgets = {
    {"QLineEdit", "inputLineEdit"},  {"QPushButton", "inputButton"},    {"QLineEdit", "outputLineEdit"},
    {"QPushButton", "outputButton"}, {"QComboBox", "encodingComboBox"}, {"QPushButton", "runButton"},
    {"QTextEdit", "logTextEdit"},
};

// A flat layout holding the seven widgets, with some of them given another
// class (or left out, for an empty class).
std::string flat_layout(const std::map<std::string, std::string>& changed = {}) {
    // The raw strings open a .ui document whose root widget Root holds a vertical layout; the
    // widget items go inside that layout.
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><ui version="4.0"><class>Root</class>)"
                      R"(<widget class="QWidget" name="Root"><layout class="QVBoxLayout" name="layout">)";
    for (const auto& [cls, name] : kRequiredWidgets) {
        // An entry in changed replaces the class, and an empty replacement leaves the item out
        // altogether.
        const auto it = changed.find(name);
        const std::string use = it == changed.end() ? cls : it->second;
        if (!use.empty()) xml += "<item><widget class=\"" + use + "\" name=\"" + name + "\"/></item>";
    }
    // Empty resources and connections sections close the document.
    return xml + "</layout></widget><resources/><connections/></ui>";
}

// A MainWindow deleted during a failed construction is no longer among the top-level widgets, so
// this returns false once such a failure has cleaned up.
bool any_main_window_left() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<tabulon::gui::MainWindow*>(widget)) return true;
    return false;
}

}  // namespace

// The default Window loads the product layout and stays hidden until show(); the four controls
// start enabled and no run thread exists.
TEST(MainWindowLayout, BuildsFromTheProductLayoutHiddenAndIdle) {
    guitest::app();
    const Window window;
    EXPECT_EQ(window.windowTitle(), "Tabulon Converter");
    EXPECT_FALSE(window.isVisible());
    ASSERT_NE(window.centralWidget(), nullptr);
    EXPECT_EQ(window.centralWidget()->objectName(), "MainWindowContent");
    for (const auto& [cls, name] : kRequiredWidgets) {
        // findChild searches the whole tree by objectName, and inherits accepts subclasses of the
        // listed class.
        QWidget* widget = window.findChild<QWidget*>(QString::fromStdString(name));
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_TRUE(widget->inherits(cls.c_str())) << name;
        EXPECT_TRUE(window.centralWidget()->isAncestorOf(widget)) << name;
    }
    EXPECT_EQ(window.controls_enabled(), std::vector<bool>(4, true));
    EXPECT_FALSE(window.has_run_thread());
}

TEST(MainWindowLayout, BadLayoutFilesFailConstruction) {
    guitest::app();
    const std::string not_found = std::string(codes::UI_WIDGET_NOT_FOUND.message);
    struct Case {
        const char* label;
        std::optional<std::string> content;  // no file at all when absent
        // A reference member works here because the referenced ErrorCode constants outlive the
        // cases array.
        const codes::ErrorCode& code;
        std::string message;
    };
    // The UI_WIDGET_NOT_FOUND message is the code's own message followed by the widget name.
    const Case cases[] = {
        {"missing file", std::nullopt, codes::UI_LOAD_FAILED, std::string(codes::UI_LOAD_FAILED.message)},
        {"not a layout", "<ui version=\"4.0\"><widget class=", codes::UI_LOAD_FAILED,
         std::string(codes::UI_LOAD_FAILED.message)},
        {"plain text log pane", flat_layout({{"logTextEdit", "QPlainTextEdit"}}), codes::UI_WIDGET_NOT_FOUND,
         not_found + "logTextEdit"},
        {"tool button as run button", flat_layout({{"runButton", "QToolButton"}}), codes::UI_WIDGET_NOT_FOUND,
         not_found + "runButton"},
        {"two widgets missing", flat_layout({{"outputButton", ""}, {"runButton", ""}}),
         codes::UI_WIDGET_NOT_FOUND, not_found + "outputButton"},
        {"line edit named like a button", flat_layout({{"inputButton", "QLineEdit"}}),
         codes::UI_WIDGET_NOT_FOUND, not_found + "inputButton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own TempDir; for the missing-file case nothing is written to the
        // path.
        const testsupport::TempDir dir;
        const auto path = dir / "main_window.ui";
        if (c.content) testsupport::write_file(path, *c.content);
        try {
            Window window(QString::fromStdString(path.string()));
            ADD_FAILURE() << "construction succeeded";
        } catch (const ToviSystemError& e) {
            EXPECT_EQ(e.code, std::string(c.code.code));
            EXPECT_EQ(e.message, c.message);
            // what() returns the same text as message.
            EXPECT_STREQ(e.what(), c.message.c_str());
            EXPECT_EQ(e.user_message, std::string(c.code.user_message));
            EXPECT_TRUE(e.fatal);
        }
        // Checked after each case, so a failed construction must not leave a main window among the
        // top-level widgets.
        EXPECT_FALSE(any_main_window_left());
    }
}

TEST(MainWindowLayout, FindsNestedAndDerivedWidgetsAndEnablesTheControls) {
    guitest::DialogAnswerer answerer;
    // The fixture nests the widgets deeper and uses subclasses: QCommandLinkButton derives from
    // QPushButton and QTextBrowser from QTextEdit.
    Window window(TABULON_GUI_FIXTURES "/nested_derived.ui");
    EXPECT_NE(qobject_cast<QCommandLinkButton*>(window.run_button()), nullptr);
    EXPECT_NE(qobject_cast<QTextBrowser*>(window.log_text()), nullptr);
    // Disabled in the file: the four controls come back, the folder field stays as it is.
    EXPECT_EQ(window.controls_enabled(), std::vector<bool>(4, true));
    EXPECT_FALSE(window.input_edit()->isEnabled());

    // The derived run button is wired: a click with a blank input is checked.
    window.run_button()->click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    // The title matches the warning box that run control shows when the input check fails.
    EXPECT_EQ(answerer.seen()[0].title, "入力エラー");
}

TEST(MainWindowLayout, EncodingListHoldsTheThreeEncodings) {
    guitest::app();
    const Window window;
    const QComboBox* combo = window.encoding_combo();
    // Each item's data holds the encoding name that _build_options puts into the options.
    ASSERT_EQ(combo->count(), 3);
    const std::pair<QString, QString> expected[] = {
        {"Shift_JIS (cp932)", "cp932"}, {"UTF-8", "utf-8"}, {"UTF-8 with BOM", "utf-8-sig"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(combo->itemText(i), expected[i].first);
        EXPECT_EQ(combo->itemData(i).toString(), expected[i].second);
    }
    // Index 0, cp932, is the default that a run uses when the combo box is untouched.
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentData().toString(), "cp932");
}

TEST(MainWindowLayout, LogPaneIsReadOnlyAndTakesOneParagraphPerLine) {
    guitest::app();
    Window window;
    window.show();
    QTextEdit* pane = window.log_text();
    EXPECT_TRUE(pane->isReadOnly());
    // Sheet titles and file names may look like markup; each line stays as it is.
    const QStringList lines = {
        "first",
        "  second with 100% and %s",
        "  SKIP 非表示シート: <A>明細",
        "  SKIP 空シート: <h1>見出し",
        "<S>集計",
        "[1/2] 開始: a&lt;b.xlsx",
        "<b>x</b> &amp; <br>y",
    };
    window.show_lines(lines);
    // The pane is read-only, so typing into it with focus must leave its text unchanged.
    pane->setFocus();
    QTest::keyClicks(pane, "typed");
    // The plain text must equal the lines joined by newlines, so markup such as <b>x</b> and
    // entities such as &amp; appear literally instead of being rendered or decoded.
    EXPECT_EQ(pane->toPlainText().toStdString(), lines.join('\n').toStdString());
    // One block per line shows that each line became its own paragraph.
    EXPECT_EQ(pane->document()->blockCount(), lines.size());
}

// The pane follows the newest line while it is scrolled to the end; scrolled
// elsewhere, it stays where the user put it.
TEST(MainWindowLayout, LogPaneFollowsTheNewestLineOnlyFromTheEnd) {
    guitest::app();
    Window window;
    window.show();
    QScrollBar* bar = window.log_text()->verticalScrollBar();
    // Each generated line wraps its number in angle brackets, so it also looks like markup.
    auto lines = [](int from, int to) {
        QStringList out;
        for (int i = from; i <= to; ++i) out << QStringLiteral("  出力: <%1>.csv").arg(i);
        return out;
    };
    // 300 lines overflow the pane, which gives the scroll bar a range; after the append the bar
    // sits at its end.
    window.show_lines(lines(1, 300));
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolling to a third of the range leaves the end, so the next append must not move the bar.
    bar->setValue(bar->maximum() / 3);
    const int kept = bar->value();
    window.show_lines(lines(301, 600));
    EXPECT_EQ(bar->value(), kept);

    bar->setValue(bar->maximum());
    window.show_lines(lines(601, 900));
    EXPECT_EQ(bar->value(), bar->maximum());
    // All 900 lines stay in the pane, whatever the scroll position was during each append.
    EXPECT_EQ(window.pane_lines().size(), 900);
}

// The layout file alone gives the opening size (the window sets none), room
// for lines with whole paths; the window can still be made larger.
TEST(MainWindowLayout, OpensAtAComfortableSizeAndStaysResizable) {
    guitest::app();
    Window window;
    window.show();
    // The test waits for the window to be exposed so that the size comes from the layout file and
    // not from the window before it is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_GE(window.width(), 720);
    EXPECT_GE(window.height(), 520);
    window.resize(1000, 700);
    // qWaitFor polls for up to 2000 ms because the window system may apply the resize later; on
    // failure the actual width and height are printed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(1000, 700); }, 2000)) << window.width() << "x"
                                                                                         << window.height();
}

// Only the four controls change; the two folder fields and the log pane stay enabled while a run
// is on.
TEST(MainWindowLayout, SetRunningSwitchesExactlyTheFourControls) {
    guitest::app();
    Window window;
    window._set_running(true);
    EXPECT_EQ(window.controls_enabled(), std::vector<bool>(4, false));
    EXPECT_TRUE(window.input_edit()->isEnabled());
    EXPECT_TRUE(window.output_edit()->isEnabled());
    EXPECT_TRUE(window.log_text()->isEnabled());
    window._set_running(false);
    EXPECT_EQ(window.controls_enabled(), std::vector<bool>(4, true));
}
