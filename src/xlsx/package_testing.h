#pragma once

// A seam for tests of the reader and of its users: how the workbook's file is
// read.

#include <sys/types.h>

#include <cstddef>

namespace xlsx::testing_hooks {

// Reads `count` bytes at `offset` of a workbook's open file, as pread() does:
// pread() unless a test replaces it (to make the file fail in the middle, as
// a disk or a network share may).
using ReadAtFn = ssize_t (*)(int fd, void* buffer, std::size_t count, off_t offset);
extern ReadAtFn read_at;

}  // namespace xlsx::testing_hooks
