#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace orvanta::testkit {

/// Runs `body` where file permissions hold, so that tests of a folder without
/// write or search permission mean something under the superuser too (CI runs
/// as root). An ordinary user runs it directly; the superuser runs it on a thread
/// that drops the capabilities that bypass permission checks. Capabilities belong
/// to a thread on Linux, so the rest of the process keeps them.
/// False when the capabilities could not be dropped (the caller then skips).
inline bool RunUnprivileged(const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return true;
    }
    bool dropped = false;
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        for (int c : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            auto cap = static_cast<unsigned>(c);
            data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0) return;
        dropped = true;
        body();
    });
    worker.join();
    return dropped;
}

}  // namespace orvanta::testkit
