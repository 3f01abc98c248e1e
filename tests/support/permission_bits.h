#pragma once

// File permission bits bind root only when it gives up CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH. These helpers let access-denied cases run as root too.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "workbook_builder.h"

namespace testsupport {

// Drops the two capabilities from the calling thread's effective set while
// it lives (a thread may always do that) and restores them afterwards.
class PermissionBitsBind {
public:
    PermissionBitsBind() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        }
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~PermissionBitsBind() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    PermissionBitsBind(const PermissionBitsBind&) = delete;
    PermissionBitsBind& operator=(const PermissionBitsBind&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// True when, inside a PermissionBitsBind, a folder without permissions
// really denies access to what it holds here.
inline bool permission_bits_bind_here() {
    TempDir dir;
    const std::filesystem::path locked = dir / "locked";
    std::filesystem::create_directory(locked);
    write_file(locked / "file", "");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    PermissionBitsBind bind;
    struct stat st {};
    return ::stat((locked / "file").c_str(), &st) != 0 && errno == EACCES;
}

}  // namespace testsupport
