#pragma once

// Workbook files that fail the way a disk or a network share may, in the
// middle: while a FailingReads lives, the reader's reads of every workbook
// file are counted, and each read that would take the count past a limit
// fails with EIO. There is no limit until one is set.

#include <cstdint>
#include <filesystem>

#include "xlsx/package_testing.h"

namespace testsupport {

class FailingReads {
public:
    FailingReads();
    ~FailingReads();
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;

    // The bytes delivered so far, by all files together.
    uint64_t delivered() const;
    // From now on a read fails when it would take the count past `total`.
    void fail_after(uint64_t total);

    // What the reader takes from the file at `path`: to open the workbook, and
    // to read its first worksheet once through after that.
    struct Costs {
        uint64_t opening;
        uint64_t sheet_pass;
    };
    Costs measure(const std::filesystem::path& path);

private:
    xlsx::testing_hooks::ReadAtFn saved_;
};

}  // namespace testsupport
