// The two folder pickers and the check of the input before a run.

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <string>

#include "gui_support.h"
#include "tabulon/error_codes.h"
#include "tabulon/errors.h"
#include "workbook_builder.h"

using guitest::DialogAnswerer;
using guitest::qtext;
using guitest::Window;
using tabulon::ValidationError;
namespace codes = tabulon::error_codes;
namespace fs = std::filesystem;

namespace {

// Runs the check and returns its error; fails the test when it passes.
ValidationError check_failure(const Window& window) {
    // Only ValidationError is caught here; any other exception from _build_options leaves the
    // test, and a normal return falls through to the failure below.
    try {
        window._build_options();
    } catch (const ValidationError& e) {
        return e;
    }
    // ADD_FAILURE marks the test failed but lets it go on, so a ValidationError with an empty
    // message is still returned for the caller's comparisons.
    ADD_FAILURE() << "the check passed";
    return ValidationError("");
}

// Makes `dir` the current folder while it lives.
class CurrentFolder {
public:
    // saved_ is initialised before the body runs, so the previous folder is captured before
    // current_path switches it; the destructor puts it back on any exit from the scope, including
    // a failed assertion.
    explicit CurrentFolder(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~CurrentFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

}  // namespace

// When both fields are blank, the picker opens in the working folder, and the chosen folder also
// goes into the output field.
TEST(MainWindowFolders, InputPickerFillsABlankOutputField) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    DialogAnswerer answerer;
    answerer.choose_folder = qtext(dir / "in");
    Window window;
    // Two ASCII spaces around an ideographic space (U+3000) still count as blank, which is why the
    // picker fills this field.
    window.output_edit()->setText(QStringLiteral(" \u3000 "));

    window.input_button()->click();

    // seen() records each dialog the answerer handled, so exactly one entry means the click opened
    // one folder dialog.
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "入力フォルダを選択");
    EXPECT_EQ(answerer.seen()[0].text, QDir::currentPath());  // both fields blank: the working folder
    EXPECT_EQ(window.input_edit()->text(), qtext(dir / "in"));
    EXPECT_EQ(window.output_edit()->text(), qtext(dir / "in"));
}

TEST(MainWindowFolders, InputPickerLeavesAFilledOutputFieldAlone) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "old");
    fs::create_directory(dir / "new");
    DialogAnswerer answerer;
    answerer.choose_folder = qtext(dir / "new");
    Window window;
    window.input_edit()->setText("  " + qtext(dir / "old") + "  ");
    // A path that does not exist still counts as filled: the picker only asks whether the field is
    // non-blank, so it leaves the field untouched.
    window.output_edit()->setText("/no/such/folder");

    window.input_button()->click();

    ASSERT_EQ(answerer.seen().size(), 1u);
    // The spaces around the input text are trimmed before it is used as the dialog's start folder.
    EXPECT_EQ(answerer.seen()[0].text, qtext(dir / "old"));  // opens in the trimmed input folder
    EXPECT_EQ(window.input_edit()->text(), qtext(dir / "new"));
    EXPECT_EQ(window.output_edit()->text(), "/no/such/folder");
}

// The start folder is chosen in order: the trimmed output field if it is non-blank, else the input
// field, else the working folder.
TEST(MainWindowFolders, OutputPickerStartsInTheNearestGivenFolder) {
    const testsupport::TempDir dir;
    for (const char* name : {"in", "out", "chosen"}) fs::create_directory(dir / name);
    struct Case {
        const char* label;
        QString input, output, expected_start;
    };
    const Case cases[] = {
        {"both blank", "", "  ", QDir::currentPath()},
        {"input only", qtext(dir / "in"), "", qtext(dir / "in")},
        {"output given", qtext(dir / "in"), " " + qtext(dir / "out"), qtext(dir / "out")},
    };
    // Each case gets a new answerer and window, so seen() starts empty and no field carries text
    // over from an earlier case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DialogAnswerer answerer;
        answerer.choose_folder = qtext(dir / "chosen");
        Window window;
        window.input_edit()->setText(c.input);
        window.output_edit()->setText(c.output);

        window.output_button()->click();

        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].title, "出力フォルダを選択");
        EXPECT_EQ(answerer.seen()[0].text, c.expected_start);
        EXPECT_EQ(window.output_edit()->text(), qtext(dir / "chosen"));
        // The output picker never writes the input field.
        EXPECT_EQ(window.input_edit()->text(), c.input);
    }
}

TEST(MainWindowFolders, CancellingAPickerChangesNeitherField) {
    DialogAnswerer answerer;  // no folder: every dialog is cancelled
    Window window;
    window.input_edit()->setText("");
    window.output_edit()->setText("");
    window.input_button()->click();
    window.output_button()->click();
    // Both clicks opened a dialog even though each was cancelled, so two entries are recorded.
    EXPECT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(window.input_edit()->text(), "");
    EXPECT_EQ(window.output_edit()->text(), "");
}

TEST(MainWindowFolders, BlankInputIsRequired) {
    guitest::app();
    Window window;
    // Three blank forms: a null QString, ASCII spaces only, and ideographic spaces mixed with a
    // tab and a space; each gives INPUT_REQUIRED.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\u3000\t \u3000")}) {
        SCOPED_TRACE(blank.toStdString());
        window.input_edit()->setText(blank);
        const ValidationError e = check_failure(window);
        EXPECT_EQ(e.code, std::string(codes::INPUT_REQUIRED.code));
        EXPECT_EQ(e.message, "入力フォルダを選択してください。");
        EXPECT_EQ(e.user_message, e.message);
        EXPECT_EQ(e.detail, "input_dir is empty");
        // This error is not fatal, unlike the layout errors, which set fatal.
        EXPECT_FALSE(e.fatal);
    }
}

TEST(MainWindowFolders, InputThatIsNoFolderIsNotFound) {
    const testsupport::TempDir dir;
    // The empty .xlsx file exists but is not a folder, so it counts as not found too.
    testsupport::write_file(dir / "book.xlsx", "");
    guitest::app();
    Window window;
    struct Case {
        QString text;
        std::string detail;
    };
    // The detail holds the path after lexical clean-up. For example, "//missing/./deeper/" becomes
    // dir/missing/deeper, with the doubled slash, "." and trailing slash gone, while
    // "missing/../x" keeps its "..".
    const Case cases[] = {
        {qtext(dir / "book.xlsx"), "input_dir=" + (dir / "book.xlsx").string()},
        {qtext(dir / "missing"), "input_dir=" + (dir / "missing").string()},
        // The detail shows the path in the system's form.
        {qtext(dir.path()) + "//missing/./deeper/", "input_dir=" + (dir / "missing/deeper").string()},
        {qtext(dir.path()) + "/missing/../x", "input_dir=" + (dir / "missing/../x").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        window.input_edit()->setText(c.text);
        const ValidationError e = check_failure(window);
        EXPECT_EQ(e.code, std::string(codes::INPUT_NOT_FOUND.code));
        EXPECT_EQ(e.message, "入力フォルダが存在しません。");
        EXPECT_EQ(e.user_message, e.message);
        EXPECT_EQ(e.detail, c.detail);
    }
}

TEST(MainWindowFolders, PassedCheckBuildsTheOptions) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "in");
    // The input given through the symlink stays as the link path and is not resolved to dir/in.
    fs::create_directory_symlink(dir / "in", dir / "link");
    guitest::app();
    Window window;
    // Index 2 is the "UTF-8 with BOM" entry, whose data is utf-8-sig.
    window.encoding_combo()->setCurrentIndex(2);
    struct Case {
        const char* label;
        QString input, output;
        fs::path input_dir, output_dir;
    };
    // The output field holds only an ideographic space, so it counts as blank and output_dir falls
    // back to input_dir.
    const Case cases[] = {
        {"blanks around, output blank",
         QStringLiteral(" \u3000") + qtext(dir / "in") + QStringLiteral("\u3000 "), QStringLiteral("\u3000"),
         dir / "in", dir / "in"},
        {"output that does not exist", qtext(dir / "in"), " " + qtext(dir / "new/out") + "/ ", dir / "in",
         dir / "new/out"},
        {"link to a folder", qtext(dir / "link") + "/", "", dir / "link", dir / "link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        window.input_edit()->setText(c.input);
        window.output_edit()->setText(c.output);
        const auto options = window._build_options();
        EXPECT_EQ(options.input_dir, c.input_dir);
        EXPECT_EQ(options.output_dir, c.output_dir);
        EXPECT_EQ(options.encoding, "utf-8-sig");
        EXPECT_EQ(window.input_edit()->text(), c.input);  // the field keeps its blanks
        EXPECT_EQ(window.output_edit()->text(), c.output);
    }
}

TEST(MainWindowFolders, RelativeInputStaysRelative) {
    const testsupport::TempDir dir;
    fs::create_directory(dir / "sub");
    // The window is made while dir is current, so the relative "sub" names an existing folder.
    const CurrentFolder cwd(dir.path());
    guitest::app();
    Window window;
    window.input_edit()->setText("sub");
    const auto options = window._build_options();
    EXPECT_EQ(options.input_dir, fs::path("sub"));
    EXPECT_EQ(options.output_dir, fs::path("sub"));
    // The combo box was not touched, so its default first entry, cp932, is used.
    EXPECT_EQ(options.encoding, "cp932");
}
