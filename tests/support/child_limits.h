#pragma once

// Limits on a process that a test starts, so that a fault fails the test
// instead of hanging it (a time limit) or taking the machine's memory (a cap,
// for a fault that reads without end, such as a start-up file linked to
// /dev/zero). AddressSanitizer reserves far more address space than it uses:
// a sanitized build caps the resident size through its own option instead.

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define TESTSUPPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTSUPPORT_ASAN 1
#endif
#endif

namespace testsupport {

inline constexpr rlim_t kMemoryCapMiB = 4096;

// Caps the address space of the calling process and of what it starts from
// then on; nothing in a sanitized build.
inline void cap_memory() {
#ifndef TESTSUPPORT_ASAN
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
    const rlim_t cap = kMemoryCapMiB << 20;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < cap) return;
    limit.rlim_cur = cap;
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

// The ASAN_OPTIONS item that caps the resident size of a sanitized process.
inline std::string sanitizer_memory_cap() { return "hard_rss_limit_mb=" + std::to_string(kMemoryCapMiB); }

// Waits for the child `pid` to end and returns its wait status; a child still
// running after `limit` is killed, and the result is empty.
inline std::optional<int> wait_for_end(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

}  // namespace testsupport
