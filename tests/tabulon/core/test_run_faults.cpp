// Faults of the environment while a run goes on: the output folder removed or
// locked, the disk full, a write refused, a workbook gone before its turn. Each
// fault is made at a precise moment through the log callback, or holds for the
// whole run in a forked child (a small file system, a file size limit).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "conversion_run.h"
#include "failing_reads.h"
#include "permission_bits.h"
#include "tabulon/core/converter.h"
#include "tabulon/file_size_signal.h"
#include "workbook_builder.h"

namespace fs = std::filesystem;
using namespace tabulon::core;
using convertertest::convert;
using convertertest::never;
using convertertest::RunResult;
using convertertest::totals_line;
using testsupport::TempDir;

namespace {

// Each expected line is matched exactly, except one ending in " (": that one
// is a prefix, and the line must carry a non-empty text in parentheses after it.
void expect_lines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& want = expected[i];
        const std::string& got = actual[i];
        if (want.ends_with(" (")) {
            EXPECT_TRUE(got.starts_with(want) && got.size() > want.size() + 1 && got.back() == ')')
                << "line " << i << ": " << got;
        } else {
            EXPECT_EQ(got, want) << "line " << i;
        }
    }
}

void expect_counts(const ConversionSummary& s, int total, int processed, int skipped, int errors,
                   const std::vector<fs::path>& output_files) {
    EXPECT_EQ(s.files_total, total);
    EXPECT_EQ(s.files_processed, processed);
    EXPECT_EQ(s.files_skipped, skipped);
    EXPECT_EQ(s.errors, errors);
    EXPECT_FALSE(s.cancelled);
    EXPECT_EQ(s.output_files, output_files);
    EXPECT_EQ(s.sheets_written, static_cast<int>(s.output_files.size()));
}

// ---- Workbooks -----------------------------------------------------------------

// One sheet of `rows` rows: the row number, then one long shared text. Its CSV
// file holds about 1 KB per row.
const std::string kLongText(1000, 'x');

testsupport::SheetSpec rows_sheet(const std::string& title, int rows) {
    std::string data;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"s\"><v>0</v></c></row>";
    }
    return {.title = title, .xml = testsupport::worksheet_xml(data)};
}

void rows_workbook(const fs::path& path, std::vector<testsupport::SheetSpec> sheets) {
    testsupport::write_workbook(path, {.sheets = std::move(sheets),
                                       .shared_strings = testsupport::shared_strings_xml({"<t>" + kLongText + "</t>"})});
}

void rows_workbook(const fs::path& path, int rows) { rows_workbook(path, {rows_sheet("S", rows)}); }

std::string rows_csv(int rows) {
    std::string csv;
    for (int r = 1; r <= rows; ++r) csv.append("\"").append(std::to_string(r)).append("\",\"").append(kLongText).append("\"\r\n");
    return csv;
}

// One sheet of one row: three cells showing one shared text of 1 MB, a
// record several times the size of the output buffer.
const std::string kWideText(1'000'000, 'w');

void wide_workbook(const fs::path& path) {
    const std::string row = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>0</v></c>)"
                            R"(<c r="C1" t="s"><v>0</v></c></row>)";
    testsupport::write_workbook(path, {.sheets = {{.title = "S", .xml = testsupport::worksheet_xml(row)}},
                                       .shared_strings = testsupport::shared_strings_xml({"<t>" + kWideText + "</t>"})});
}

std::string wide_csv() { return "\"" + kWideText + "\",\"" + kWideText + "\",\"" + kWideText + "\"\r\n"; }

// Sizes: a small CSV file of 3 KB; one of 400 KB, which goes to the file in one
// block when it is closed; one of 1.5 MB, of which a first block goes out while
// its records are still being made.
constexpr int kSmall = 3;
constexpr int kOneBlock = 400;
constexpr int kSeveralBlocks = 1500;

// For one case of a table: the input folder `in` holding a.xlsx and c.xlsx of
// kSmall rows, around the b.xlsx that the case writes, and no output folder `out`.
void fresh_folders_around_b(const fs::path& in, const fs::path& out) {
    fs::remove_all(in);
    fs::remove_all(out);
    fs::create_directories(in);
    rows_workbook(in / "a.xlsx", kSmall);
    rows_workbook(in / "c.xlsx", kSmall);
}

std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = testsupport::read_file(entry.path());
    return files;
}

// A file left behind by a failed write holds a beginning of the file that was
// being written, and no more than the space allowed.
void expect_left_behind(const std::string& content, const std::string& whole, std::size_t limit) {
    EXPECT_LE(content.size(), limit);
    EXPECT_LT(content.size(), whole.size());
    EXPECT_TRUE(whole.starts_with(content)) << "the file left behind is not a beginning of the CSV file ("
                                            << content.size() << " bytes)";
}

// Should the open of a FIFO at `path` wait for a writer, a writer comes after
// a while and lets it return, so that the test fails instead of hanging.
class LateFifoWriter {
public:
    explicit LateFifoWriter(fs::path path) : path_(std::move(path)), thread_([this] { watch(); }) {}
    ~LateFifoWriter() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    LateFifoWriter(const LateFifoWriter&) = delete;
    LateFifoWriter& operator=(const LateFifoWriter&) = delete;

    bool came() const {
        const std::lock_guard lock(mutex_);
        return came_;
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; })) return;
        came_ = true;
        while (!done_) {
            // Succeeds only while a reader waits in its open.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return done_; });
        }
    }

    const fs::path path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool came_ = false;
    std::thread thread_;
};

using RunFaultTest = convertertest::ConversionTest;

// ---- A run in a forked child ---------------------------------------------------

// The child's report travels through a pipe as length-prefixed texts.
void put(std::string& report, std::string_view text) {
    report += std::to_string(text.size());
    report += ':';
    report += text;
}

std::string take(std::string_view& report) {
    const std::size_t colon = report.find(':');
    if (colon == std::string_view::npos) throw std::runtime_error("truncated report");
    const std::size_t size = std::stoul(std::string(report.substr(0, colon)));
    if (report.size() < colon + 1 + size) throw std::runtime_error("truncated report");
    std::string text(report.substr(colon + 1, size));
    report.remove_prefix(colon + 1 + size);
    return text;
}

int take_int(std::string_view& report) { return std::stoi(take(report)); }

std::string report_of(const RunResult& run, const std::map<std::string, std::string>& files) {
    std::string report;
    put(report, "ok");
    put(report, std::to_string(run.lines.size()));
    for (const auto& line : run.lines) put(report, line);
    const ConversionSummary& s = run.summary;
    for (const int n : {s.files_total, s.files_processed, s.files_skipped, s.sheets_written,
                        s.sheets_skipped_hidden, s.sheets_skipped_empty, s.errors, int{s.cancelled}})
        put(report, std::to_string(n));
    put(report, std::to_string(s.output_files.size()));
    for (const auto& path : s.output_files) put(report, path.native());
    put(report, std::to_string(files.size()));
    for (const auto& [name, content] : files) {
        put(report, name);
        put(report, content);
    }
    return report;
}

struct ChildRun {
    std::string skip_reason;  // the machine refused what the fault needs
    RunResult run;
    std::map<std::string, std::string> files;  // the output folder after the run
};

ChildRun parse_report(std::string_view report) {
    ChildRun child;
    const std::string status = take(report);
    if (status == "skip") {
        child.skip_reason = take(report);
        return child;
    }
    if (status != "ok") throw std::runtime_error("the run failed in the child: " + take(report));
    for (int n = take_int(report); n > 0; --n) child.run.lines.push_back(take(report));
    ConversionSummary& s = child.run.summary;
    for (int* field : {&s.files_total, &s.files_processed, &s.files_skipped, &s.sheets_written,
                       &s.sheets_skipped_hidden, &s.sheets_skipped_empty, &s.errors})
        *field = take_int(report);
    s.cancelled = take_int(report) != 0;
    for (int n = take_int(report); n > 0; --n) s.output_files.emplace_back(take(report));
    for (int n = take_int(report); n > 0; --n) {
        std::string name = take(report);
        child.files[name] = take(report);
    }
    return child;
}

// Forks; the child runs `fault` (which makes the fault and returns empty text,
// or returns why the machine refuses it), then the conversion, and reports the
// run and the output folder's files. The child runs no test assertion and ends
// with _exit, so its faults (mounts, limits) end with it.
ChildRun convert_in_child(const ConversionOptions& options, const std::function<std::string()>& fault) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        try {
            const std::string refused = fault();
            if (!refused.empty()) {
                put(report, "skip");
                put(report, refused);
            } else {
                const RunResult run = convert(options);
                report = report_of(run, files_in(options.output_dir));
            }
        } catch (const std::exception& e) {
            report.clear();
            put(report, "error");
            put(report, e.what());
        } catch (...) {
            report.clear();
            put(report, "error");
            put(report, "unknown exception");
        }
        const char* p = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(3);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        throw std::runtime_error("the child died of signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child ended with status " + std::to_string(WEXITSTATUS(status)));
    return parse_report(report);
}

std::string refusal(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A file size limit for the child: a write beyond it fails with EFBIG, the
// signal it raises ignored as the application ignores it. With
// `lift_after_failure` the first refused write lifts the limit again, as when
// space comes free right after a write has failed.
constexpr rlim_t kFileSizeLimit = 256 * 1024;

void lift_file_size_limit(int) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
}

std::function<std::string()> file_size_limit(bool lift_after_failure) {
    return [lift_after_failure]() -> std::string {
        if (lift_after_failure) {
            struct sigaction action {};
            action.sa_handler = lift_file_size_limit;
            sigemptyset(&action.sa_mask);
            if (::sigaction(SIGXFSZ, &action, nullptr) != 0) return refusal("sigaction");
        } else {
            // From the default, as a process starts, to what the application sets.
            if (std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR) return refusal("signal");
            tabulon::ignore_file_size_signal();
        }
        const rlimit limit{kFileSizeLimit, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return refusal("setrlimit");
        return {};
    };
}

}  // namespace

// ---- Output folder removed ----------------------------------------------------------

TEST_F(RunFaultTest, OutputFolderRemovedMidRun) {
    // a.xlsx exports two sheets, b.xlsx and c.xlsx one each; the folder goes at the given line.
    struct Case {
        const char* moment;
        std::vector<std::string> lines;
        int processed;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"[2/3] 開始: b.xlsx",
         {"対象ファイル数: 3", "[1/3] 開始: a.xlsx", "  出力: a_S1.csv (範囲 1x2)", "  出力: a_S2.csv (範囲 1x2)",
          "[2/3] 開始: b.xlsx", "  ERROR CSV書き込み失敗: b.csv", "[3/3] 開始: c.xlsx",
          "  ERROR CSV書き込み失敗: c.csv", totals_line(1, 3, 2, 0, 2)},
         1,
         {"a_S1.csv", "a_S2.csv"}},
        {"  出力: a_S1.csv (範囲 1x2)",
         {"対象ファイル数: 3", "[1/3] 開始: a.xlsx", "  出力: a_S1.csv (範囲 1x2)",
          "  ERROR CSV書き込み失敗: a_S2.csv", "[2/3] 開始: b.xlsx", "  ERROR CSV書き込み失敗: b.csv",
          "[3/3] 開始: c.xlsx", "  ERROR CSV書き込み失敗: c.csv", totals_line(0, 3, 1, 0, 3)},
         0,
         {"a_S1.csv"}},
    };
    rows_workbook(in / "a.xlsx", {rows_sheet("S1", 1), rows_sheet("S2", 1)});
    rows_workbook(in / "b.xlsx", kSmall);
    rows_workbook(in / "c.xlsx", kSmall);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        fs::remove_all(out);
        const RunResult run = convert(options(), never, [&](const std::string& line) {
            if (line == c.moment) fs::remove_all(out);
        });
        expect_lines(run.lines, c.lines);
        std::vector<fs::path> output_files;
        for (const auto& name : c.written) output_files.push_back(out / name);
        expect_counts(run.summary, 3, c.processed, 0, 3 - c.processed, output_files);
        // Nothing is written anywhere once the folder is gone; it is not made again.
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---- Output folder locked ----------------------------------------------------------

TEST_F(RunFaultTest, OutputFolderLockedMidRunAndUnlockedLater) {
    if (!testsupport::permission_bits_bind_here()) {
        GTEST_SKIP() << "file permission bits do not bind on this machine, even without "
                        "CAP_DAC_OVERRIDE, so a folder cannot be made read-only for the run";
    }
    // The folder is locked when a_S1.csv has been written and unlocked at the
    // start of c.xlsx. Read-only: new files are refused. No access at all: even
    // the test whether a name is free fails, which ends the workbook as a
    // processing failure.
    struct Case {
        const char* what;
        fs::perms perms;
        std::string a_failure;
        std::string b_failure;
    };
    const Case cases[] = {
        {"read-only", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
         "  ERROR CSV書き込み失敗: a_S2.csv", "  ERROR CSV書き込み失敗: b.csv"},
        {"no access", fs::perms::none, "  ERROR 処理失敗: a.xlsx (", "  ERROR 処理失敗: b.xlsx ("},
    };
    rows_workbook(in / "a.xlsx", {rows_sheet("S1", kSmall), rows_sheet("S2", kSmall)});
    rows_workbook(in / "b.xlsx", kSmall);
    rows_workbook(in / "c.xlsx", kSmall);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        RunResult run;
        {
            testsupport::PermissionBitsBind bind;  // on this thread, the one that converts
            run = convert(options(), never, [&](const std::string& line) {
                if (line == "  出力: a_S1.csv (範囲 3x2)") fs::permissions(out, c.perms);
                if (line == "[3/3] 開始: c.xlsx") fs::permissions(out, fs::perms::owner_all);
            });
        }
        fs::permissions(out, fs::perms::owner_all);
        expect_lines(run.lines, {"対象ファイル数: 3", "[1/3] 開始: a.xlsx", "  出力: a_S1.csv (範囲 3x2)", c.a_failure,
                                 "[2/3] 開始: b.xlsx", c.b_failure, "[3/3] 開始: c.xlsx",
                                 "  出力: c.csv (範囲 3x2)", totals_line(1, 3, 2, 0, 2)});
        expect_counts(run.summary, 3, 1, 0, 2, {out / "a_S1.csv", out / "c.csv"});
        EXPECT_EQ(files_in(out), (std::map<std::string, std::string>{{"a_S1.csv", rows_csv(kSmall)},
                                                                     {"c.csv", rows_csv(kSmall)}}));
    }
}

// ---- Disk full, write refused -----------------------------------------------------

TEST_F(RunFaultTest, DiskFullOnASmallFileSystem) {
    // The output folder is a small file system in the child's own mount
    // namespace, made private first so that the mount is seen nowhere else.
    rows_workbook(in / "a.xlsx", kSmall);
    rows_workbook(in / "b.xlsx", kOneBlock);
    rows_workbook(in / "c.xlsx", kSmall);
    fs::create_directories(out);
    constexpr std::size_t kDiskSize = 256 * 1024;
    const fs::path mount_point = out;
    const std::string mount_options = "size=" + std::to_string(kDiskSize);
    const ChildRun child = convert_in_child(options(), [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return refusal("no mount namespace of its own (unshare)");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return refusal("mounts cannot be made private");
        if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, mount_options.c_str()) != 0)
            return refusal("a small tmpfs cannot be mounted");
        return {};
    });
    if (!child.skip_reason.empty()) GTEST_SKIP() << "no small file system here: " << child.skip_reason;

    // What b.xlsx left fills the disk, so c.xlsx finds no space either.
    expect_lines(child.run.lines, {"対象ファイル数: 3", "[1/3] 開始: a.xlsx", "  出力: a.csv (範囲 3x2)",
                                   "[2/3] 開始: b.xlsx", "  ERROR CSV書き込み失敗: b.csv", "[3/3] 開始: c.xlsx",
                                   "  ERROR CSV書き込み失敗: c.csv", totals_line(1, 3, 1, 0, 2)});
    expect_counts(child.run.summary, 3, 1, 0, 2, {out / "a.csv"});
    ASSERT_EQ(child.files.size(), 3u);
    EXPECT_EQ(child.files.at("a.csv"), rows_csv(kSmall));
    expect_left_behind(child.files.at("b.csv"), rows_csv(kOneBlock), kDiskSize);
    EXPECT_EQ(child.files.at("c.csv"), "");
}

TEST_F(RunFaultTest, WriteRefusedBeyondAFileSizeLimit) {
    rows_workbook(in / "a.xlsx", kSmall);
    rows_workbook(in / "b.xlsx", kOneBlock);
    rows_workbook(in / "c.xlsx", kSeveralBlocks);
    rows_workbook(in / "d.xlsx", kSmall);
    const ChildRun child = convert_in_child(options(), file_size_limit(false));
    ASSERT_EQ(child.skip_reason, "");

    expect_lines(child.run.lines, {"対象ファイル数: 4", "[1/4] 開始: a.xlsx", "  出力: a.csv (範囲 3x2)",
                                   "[2/4] 開始: b.xlsx", "  ERROR CSV書き込み失敗: b.csv", "[3/4] 開始: c.xlsx",
                                   "  ERROR CSV書き込み失敗: c.csv", "[4/4] 開始: d.xlsx",
                                   "  出力: d.csv (範囲 3x2)", totals_line(2, 4, 2, 0, 2)});
    expect_counts(child.run.summary, 4, 2, 0, 2, {out / "a.csv", out / "d.csv"});
    ASSERT_EQ(child.files.size(), 4u);
    EXPECT_EQ(child.files.at("a.csv"), rows_csv(kSmall));
    EXPECT_EQ(child.files.at("d.csv"), rows_csv(kSmall));
    expect_left_behind(child.files.at("b.csv"), rows_csv(kOneBlock), kFileSizeLimit);
    expect_left_behind(child.files.at("c.csv"), rows_csv(kSeveralBlocks), kFileSizeLimit);
}

TEST_F(RunFaultTest, FailedWriteIsNotRepeatedWhenSpaceComesFree) {
    // A block refused halfway while records are still being made; the limit is
    // lifted right after. The file keeps what reached it, with nothing written twice.
    rows_workbook(in / "b.xlsx", kSeveralBlocks);
    rows_workbook(in / "c.xlsx", kSmall);
    const ChildRun child = convert_in_child(options(), file_size_limit(true));
    ASSERT_EQ(child.skip_reason, "");

    expect_lines(child.run.lines, {"対象ファイル数: 2", "[1/2] 開始: b.xlsx", "  ERROR CSV書き込み失敗: b.csv",
                                   "[2/2] 開始: c.xlsx", "  出力: c.csv (範囲 3x2)", totals_line(1, 2, 1, 0, 1)});
    expect_counts(child.run.summary, 2, 1, 0, 1, {out / "c.csv"});
    ASSERT_EQ(child.files.size(), 2u);
    expect_left_behind(child.files.at("b.csv"), rows_csv(kSeveralBlocks), kFileSizeLimit);
    EXPECT_EQ(child.files.at("c.csv"), rows_csv(kSmall));
}

TEST_F(RunFaultTest, RecordLargerThanTheBufferRefusedHalfway) {
    // The refused write falls inside the one record; the file keeps exactly
    // what reached it: it is not cut back to the end of the last whole record
    // (there is none), and nothing goes out after the failure, also when the
    // limit is lifted right after.
    rows_workbook(in / "c.xlsx", kSmall);
    wide_workbook(in / "w.xlsx");
    for (const bool lift : {false, true}) {
        SCOPED_TRACE(lift ? "limit lifted after the failure" : "limit kept");
        fs::remove_all(out);
        const ChildRun child = convert_in_child(options(), file_size_limit(lift));
        ASSERT_EQ(child.skip_reason, "");

        expect_lines(child.run.lines, {"対象ファイル数: 2", "[1/2] 開始: c.xlsx", "  出力: c.csv (範囲 3x2)",
                                       "[2/2] 開始: w.xlsx", "  ERROR CSV書き込み失敗: w.csv",
                                       totals_line(1, 2, 1, 0, 1)});
        expect_counts(child.run.summary, 2, 1, 0, 1, {out / "c.csv"});
        ASSERT_EQ(child.files.size(), 2u);
        EXPECT_EQ(child.files.at("c.csv"), rows_csv(kSmall));
        const std::string& left = child.files.at("w.csv");
        ASSERT_EQ(left.size(), kFileSizeLimit);
        EXPECT_TRUE(left == wide_csv().substr(0, kFileSizeLimit));
    }
}

// ---- Workbook file failing while it is read ----------------------------------------

TEST_F(RunFaultTest, ReadErrorOfTheWorkbookFileWhileItsSheetIsWritten) {
    // b.xlsx's sheet is read twice, to find its content and to write it. Its
    // file fails with EIO three quarters of the way through what a run reads
    // of it, inside the second reading, and works again for c.xlsx.
    constexpr int kNoisyRows = 20000;
    rows_workbook(in / "a.xlsx", kSmall);
    testsupport::write_workbook(in / "b.xlsx", {.sheets = {{.title = "S", .xml = testsupport::noisy_sheet_xml(kNoisyRows)}}});
    rows_workbook(in / "c.xlsx", kSmall);
    testsupport::FailingReads reads;
    uint64_t b_start = 0, b_end = 0;
    convert(options(), never, [&](const std::string& line) {
        if (line == "[2/3] 開始: b.xlsx") b_start = reads.delivered();
        if (line == "[3/3] 開始: c.xlsx") b_end = reads.delivered();
    });
    fs::remove_all(out);
    reads.fail_after(reads.delivered() + b_start + (b_end - b_start) / 4 * 3);
    const RunResult run = convert(options(), never, [&](const std::string& line) {
        if (line == "[3/3] 開始: c.xlsx") reads.fail_after(std::numeric_limits<uint64_t>::max());
    });

    expect_lines(run.lines, {"対象ファイル数: 3", "[1/3] 開始: a.xlsx", "  出力: a.csv (範囲 3x2)", "[2/3] 開始: b.xlsx",
                             "  ERROR CSV書き込み失敗: b.csv", "[3/3] 開始: c.xlsx", "  出力: c.csv (範囲 3x2)",
                             totals_line(2, 3, 2, 0, 1)});
    expect_counts(run.summary, 3, 2, 0, 1, {out / "a.csv", out / "c.csv"});
    const std::map<std::string, std::string> files = files_in(out);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at("a.csv"), rows_csv(kSmall));
    EXPECT_EQ(files.at("c.csv"), rows_csv(kSmall));
    std::string b_csv;
    for (int r = 1; r <= kNoisyRows; ++r)
        b_csv.append("\"").append(std::to_string(r)).append("\",\"").append(testsupport::noise_text(r)).append("\"\r\n");
    EXPECT_FALSE(files.at("b.csv").empty());
    expect_left_behind(files.at("b.csv"), b_csv, b_csv.size());
}

// ---- Workbook file changed while it is read -----------------------------------------

// While one lives, the readings of one byte of one workbook file are counted,
// and from a chosen reading on the byte reads as `changed`: as when the file
// is rewritten in place while a run reads it.
class ByteChangedInPlace {
public:
    ByteChangedInPlace(const fs::path& path, off_t offset, char changed) : saved_(xlsx::testing_hooks::read_at) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(refusal("stat"));
        target_ = {st.st_dev, st.st_ino, offset, changed};
        readings_ = 0;
        changed_from_ = std::numeric_limits<int>::max();
        xlsx::testing_hooks::read_at = &read;
    }
    ~ByteChangedInPlace() { xlsx::testing_hooks::read_at = saved_; }
    ByteChangedInPlace(const ByteChangedInPlace&) = delete;
    ByteChangedInPlace& operator=(const ByteChangedInPlace&) = delete;

    // The readings of the byte so far.
    int readings() const { return readings_; }
    // Counts again from 0; the byte reads as changed from reading `reading` on.
    void change_from(int reading) {
        readings_ = 0;
        changed_from_ = reading;
    }

private:
    struct Target {
        dev_t device;
        ino_t inode;
        off_t offset;
        char changed;
    };

    // Fits xlsx::testing_hooks::read_at. The reads of one package never overlap.
    static ssize_t read(int fd, void* buffer, std::size_t count, off_t offset) {
        const ssize_t n = ::pread(fd, buffer, count, offset);
        struct stat st {};
        if (n <= 0 || target_.offset < offset || target_.offset >= offset + n || ::fstat(fd, &st) != 0 ||
            st.st_dev != target_.device || st.st_ino != target_.inode)
            return n;
        if (++readings_ >= changed_from_) static_cast<char*>(buffer)[target_.offset - offset] = target_.changed;
        return n;
    }

    static inline Target target_{};
    static inline std::atomic<int> readings_{0};
    static inline std::atomic<int> changed_from_{0};
    xlsx::testing_hooks::ReadAtFn saved_;
};

TEST_F(RunFaultTest, SheetChangedInPlaceBeforeItIsWritten) {
    // b.xlsx's sheet is stored as it is, so that one byte of the file is one
    // byte of the sheet. A first run counts the readings of the byte that
    // holds the value of A2; in the second the byte reads 9 instead of 2 at the
    // last of them, the reading that writes the sheet. The package's CRC of
    // the sheet does not match what that reading read.
    struct Case {
        const char* what;
        int rows;
    };
    const Case cases[] = {
        {"a sheet read as it is inflated", 3},
        {"a sheet inflated ahead of its reader on a second thread", 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders_around_b(in, out);
        testsupport::write_zip(
            in / "b.xlsx",
            testsupport::workbook_parts({.sheets = {{.title = "S", .xml = testsupport::noisy_sheet_xml(c.rows)}}}),
            testsupport::Compression::Store);
        const std::string stored = testsupport::read_file(in / "b.xlsx");
        const std::size_t value = stored.find("<v>2</v>");
        ASSERT_NE(value, std::string::npos);
        ASSERT_EQ(stored.find("<v>2</v>", value + 1), std::string::npos);

        RunResult run;
        {
            ByteChangedInPlace change(in / "b.xlsx", static_cast<off_t>(value + 3), '9');
            convert(options());
            fs::remove_all(out);
            change.change_from(change.readings());
            run = convert(options());
        }
        expect_lines(run.lines, {"対象ファイル数: 3", "[1/3] 開始: a.xlsx", "  出力: a.csv (範囲 3x2)",
                                 "[2/3] 開始: b.xlsx", "  ERROR 処理失敗: b.xlsx (", "[3/3] 開始: c.xlsx",
                                 "  出力: c.csv (範囲 3x2)", totals_line(2, 3, 2, 0, 1)});
        if (run.lines.size() > 4) {
            EXPECT_EQ(run.lines[4], "  ERROR 処理失敗: b.xlsx (cannot read xl/worksheets/sheet1.xml: CRC error)");
        }
        expect_counts(run.summary, 3, 2, 0, 1, {out / "a.csv", out / "c.csv"});
        // The sheet's file is left as a failed write leaves one: with the
        // records that reached it.
        std::string b_csv;
        for (int r = 1; r <= c.rows; ++r)
            b_csv.append("\"").append(r == 2 ? "9" : std::to_string(r)).append("\",\"")
                .append(testsupport::noise_text(r)).append("\"\r\n");
        const std::map<std::string, std::string> files = files_in(out);
        ASSERT_EQ(files.size(), 3u);
        EXPECT_EQ(files.at("a.csv"), rows_csv(kSmall));
        EXPECT_TRUE(files.at("b.csv") == b_csv) << files.at("b.csv").size() << " bytes";
        EXPECT_EQ(files.at("c.csv"), rows_csv(kSmall));
    }
}

// ---- Workbook gone before its turn -------------------------------------------------

TEST_F(RunFaultTest, WorkbookGoneBetweenListingAndItsTurn) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make_gone;
        const char* reason;  // the end of the reader's error text
    };
    const Case cases[] = {
        {"deleted", [](const fs::path& p) { fs::remove(p); }, "No such file or directory"},
        {"replaced by a folder", [](const fs::path& p) { fs::remove(p), fs::create_directory(p); },
         "not a regular file"},
        {"replaced by a FIFO", [](const fs::path& p) {
             fs::remove(p);
             if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error(refusal("mkfifo"));
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders_around_b(in, out);
        rows_workbook(in / "b.xlsx", kSmall);
        RunResult run;
        bool writer_came = false;
        {
            const LateFifoWriter writer(in / "b.xlsx");
            run = convert(options(), never, [&](const std::string& line) {
                if (line == "[1/3] 開始: a.xlsx") c.make_gone(in / "b.xlsx");
            });
            writer_came = writer.came();
        }
        EXPECT_FALSE(writer_came) << "the open of b.xlsx waited for a writer";
        expect_lines(run.lines, {"対象ファイル数: 3", "[1/3] 開始: a.xlsx", "  出力: a.csv (範囲 3x2)",
                                 "[2/3] 開始: b.xlsx", "  SKIP Excel読込失敗: b.xlsx (", "[3/3] 開始: c.xlsx",
                                 "  出力: c.csv (範囲 3x2)", totals_line(2, 3, 2, 1, 1)});
        if (run.lines.size() > 4) {
            const std::string& skip = run.lines[4];
            EXPECT_TRUE(skip.ends_with((in / "b.xlsx").string() + ": " + c.reason + ")")) << skip;
        }
        expect_counts(run.summary, 3, 2, 1, 1, {out / "a.csv", out / "c.csv"});
        EXPECT_EQ(files_in(out), (std::map<std::string, std::string>{{"a.csv", rows_csv(kSmall)},
                                                                     {"c.csv", rows_csv(kSmall)}}));
    }
}
