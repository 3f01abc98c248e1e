#pragma once

// The signal of a file-size limit.

namespace tabulon {

// Under a file-size limit (ulimit -f), a write past it raises SIGXFSZ, which
// by default ends the process at once: no error line, no totals, the later
// workbooks never converted. Ignored, such a write fails with EFBIG instead,
// and the run reports it as any other failed write and goes on. Called at the
// start of every program that runs conversions.
void ignore_file_size_signal();

}  // namespace tabulon
