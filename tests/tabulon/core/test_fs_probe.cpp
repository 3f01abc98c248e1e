/*
 * Checks four path probes against each kind of entry: path_exists, path_is_directory and
 * path_is_regular_file follow links to the end, while entry_exists asks only whether the last name
 * is present, link or not. A path that cannot be resolved gives false rather than an exception. A
 * lookup denied by permissions throws filesystem_error carrying EACCES and the path. A last test
 * pins make_path's lexical clean-up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "permission_bits.h"
#include "tabulon/core/fs_probe.h"
#include "workbook_builder.h"

namespace fs = std::filesystem;
using namespace tabulon::core;
using testsupport::TempDir;

namespace {

struct ProbeCase {
    const char* what;
    std::function<fs::path(const fs::path& dir)> make;  // builds the path inside `dir`
    bool exists;
    bool is_directory;
    bool is_regular_file;
    bool entry;  // entry_exists: anything of that name, the final link not followed
};

// A maker of the link `name` to `target`, both inside the folder it is given.
std::function<fs::path(const fs::path&)> make_link(std::string target, std::string name) {
    // The lambda copies both names because it runs after make_link has returned. The target need
    // not exist, which is how the dangling link is made.
    return [=](const fs::path& d) {
        fs::create_symlink(d / target, d / name);
        return d / name;
    };
}

}  // namespace

TEST(FsProbe, AnswersFollowLinksAndTreatUnresolvablePathsAsAbsent) {
    TempDir dir;
    testsupport::write_file(dir / "file.txt", "x");
    fs::create_directory(dir / "folder");

    // entry differs from exists only where the last name is a link that does not resolve: the
    // dangling link and the loop. With "/x" after the loop, the loop lies on the way and nothing
    // named can be reached, so entry is false too.
    const ProbeCase cases[] = {
        {"regular file", [](const fs::path& d) { return d / "file.txt"; }, true, false, true, true},
        {"folder", [](const fs::path& d) { return d / "folder"; }, true, true, false, true},
        {"link to a file", make_link("file.txt", "to-file"), true, false, true, true},
        {"link to a folder", make_link("folder", "to-folder"), true, true, false, true},
        {"named pipe, neither folder nor file",
         [](const fs::path& d) {
             ::mkfifo((d / "pipe").c_str(), 0600);
             return d / "pipe";
         },
         true, false, false, true},
        {"missing", [](const fs::path& d) { return d / "missing"; }, false, false, false, false},
        {"missing parent folder", [](const fs::path& d) { return d / "missing" / "x"; }, false, false,
         false, false},
        {"not a folder on the way", [](const fs::path& d) { return d / "file.txt" / "x"; }, false,
         false, false, false},
        {"dangling link", make_link("nowhere", "dangling"), false, false, false, true},
        {"link loop",
         [](const fs::path& d) {
             // Each link points at the other, so following either never ends.
             make_link("loop-b", "loop-a")(d);
             return make_link("loop-a", "loop-b")(d);
         },
         false, false, false, true},
        {"link loop on the way",
         [](const fs::path& d) {
             make_link("ring-b", "ring-a")(d);
             return make_link("ring-a", "ring-b")(d) / "x";
         },
         false, false, false, false},
        {"name too long", [](const fs::path& d) { return d / std::string(300, 'n'); }, false, false,
         false, false},
        {"path too long",
         [](const fs::path& d) {
             fs::path p = d;
             // 700 segments of "/folder" add 4900 bytes.
             for (int i = 0; i < 700; ++i) p /= "folder";  // longer than PATH_MAX
             return p;
         },
         false, false, false, false},
        {"invalid name (NUL inside)",
         [](const fs::path& d) { return fs::path(d.string() + std::string("/file.txt\0x", 11)); },
         false, false, false, false},
        {"empty path", [](const fs::path&) { return fs::path(); }, false, false, false, false},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = c.make(dir.path());
        EXPECT_EQ(path_exists(path), c.exists);
        EXPECT_EQ(path_is_directory(path), c.is_directory);
        EXPECT_EQ(path_is_regular_file(path), c.is_regular_file);
        EXPECT_EQ(entry_exists(path), c.entry);
    }
}

TEST(FsProbe, RaisesAccessDeniedAsFileSystemError) {
    if (!testsupport::permission_bits_bind_here()) {
        GTEST_SKIP() << "file permission bits do not bind on this machine, even without "
                        "CAP_DAC_OVERRIDE, so access cannot be denied";
    }
    TempDir dir;
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    testsupport::write_file(locked / "file.txt", "x");
    // Without any permission bits the folder cannot be searched, so each lookup of a name inside
    // it is denied.
    fs::permissions(locked, fs::perms::none);
    testsupport::PermissionBitsBind bind;

    const fs::path inside = locked / "file.txt";
    const std::function<bool(const fs::path&)> probes[] = {path_exists, path_is_directory,
                                                           path_is_regular_file, entry_exists};
    for (const auto& probe : probes) {
        try {
            probe(inside);
            // Reached only if the probe returned an answer instead of throwing.
            ADD_FAILURE() << "no error for a path inside a folder without search permission";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::error_code(EACCES, std::system_category()));
            EXPECT_EQ(e.path1(), inside);
        }
    }
    // The locked folder itself lies in a searchable folder: it can be examined.
    EXPECT_TRUE(path_is_directory(locked));
}

TEST(FsProbe, MakePathCollapsesSeparatorsAndDotSegments) {
    // Repeated separators, "." segments and a trailing separator go, while ".." stays and empty
    // text becomes ".". Three or more leading slashes collapse to one, but exactly two are kept, a
    // form whose meaning POSIX leaves to the system.
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {".", "."},
        {"a//b", "a/b"},
        {"./a/./b/", "a/b"},
        {"a/../b", "a/../b"},
        {"/", "/"},
        {"/./", "/"},
        {"///x//", "/x"},
        {"//server/share/", "//server/share"},
        {"データ/入力", "データ/入力"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(make_path(text).native(), expected) << "text: \"" << text << "\"";
    }
}
