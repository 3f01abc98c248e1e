/*
 * Counts the bytes that the reader's reads deliver, through the read_at hook, and fails any read
 * with EIO when its requested size would take the count past the limit. The constructor resets
 * count and limit before installing the hook, and the destructor puts the previous hook back.
 */
#include "failing_reads.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include "xlsx/workbook.h"

namespace testsupport {

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

std::atomic<uint64_t> delivered_bytes{0};
std::atomic<uint64_t> limit{kNoLimit};

// Fits xlsx::testing_hooks::read_at. The reader's thread that inflates ahead
// reads through it too.
ssize_t counted_read(int fd, void* buffer, std::size_t count, off_t offset) {
    // The whole request is checked, not what pread returns: with limit 100 and 90 delivered, a
    // read asking 20 fails, one asking 10 passes.
    if (count > limit.load() - delivered_bytes.load()) {
        errno = EIO;
        return -1;
    }
    const ssize_t n = ::pread(fd, buffer, count, offset);
    if (n > 0) delivered_bytes += static_cast<uint64_t>(n);
    return n;
}

}  // namespace

FailingReads::FailingReads() : saved_(xlsx::testing_hooks::read_at) {
    delivered_bytes = 0;
    limit = kNoLimit;
    xlsx::testing_hooks::read_at = &counted_read;
}

FailingReads::~FailingReads() { xlsx::testing_hooks::read_at = saved_; }

uint64_t FailingReads::delivered() const { return delivered_bytes.load(); }

void FailingReads::fail_after(uint64_t total) { limit = total; }

FailingReads::Costs FailingReads::measure(const std::filesystem::path& path) {
    // The limit is lifted while measuring, so a limit already set cannot fail these reads, then
    // restored.
    const uint64_t saved_limit = limit.exchange(kNoLimit);
    const uint64_t before = delivered();
    auto workbook = xlsx::Workbook::open(path, xlsx::Mode::CachedValues);
    const uint64_t opened = delivered();
    xlsx::RowCursor cursor(workbook->worksheets().at(0));
    while (cursor.next()) {
    }
    limit = saved_limit;
    return {opened - before, delivered() - opened};
}

}  // namespace testsupport
