#include "support/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

namespace orvanta::support::detail {

namespace {

constexpr std::size_t maxProcesses = 8192;

// Static rather than on the stack: a signal handler may run on a small one. One
// caller at a time, as the header says.
std::array<pid_t, maxProcesses> gPids;
std::array<pid_t, maxProcesses> gParents;
std::array<bool, maxProcesses> gTaken;

/// The parent of `pid` from /proc/PID/stat, or -1.
pid_t parentOf(const char* pidText) {
    char path[64] = "/proc/";
    std::size_t at = 6;
    for (const char* p = pidText; *p != '\0' && at < sizeof path - 6; ++p) path[at++] = *p;
    for (const char* p = "/stat"; *p != '\0'; ++p) path[at++] = *p;
    path[at] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return -1;
    // "PID (COMM) STATE PPID ...": the name may hold anything, so from its last ')'.
    ssize_t end = n - 1;
    while (end >= 0 && buf[end] != ')') --end;
    if (end < 0 || end + 4 >= n) return -1;
    ssize_t i = end + 4;  // past ") S "
    pid_t parent = 0;
    bool any = false;
    for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
        parent = parent * 10 + (buf[i] - '0');
        any = true;
    }
    return any ? parent : -1;
}

pid_t asPid(const char* name) {
    pid_t pid = 0;
    if (*name == '\0') return -1;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        pid = pid * 10 + (*p - '0');
    }
    return pid;
}

}  // namespace

std::size_t OpenDescendants(pid_t root, int* out, std::size_t max) {
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    std::size_t count = 0;
    alignas(dirent64) char buf[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buf + off);
            off += entry->d_reclen;
            const pid_t pid = asPid(entry->d_name);
            if (pid <= 0 || count == maxProcesses) continue;
            const pid_t parent = parentOf(entry->d_name);
            if (parent <= 0) continue;
            gPids[count] = pid;
            gParents[count] = parent;
            gTaken[count] = false;
            ++count;
        }
    }
    ::close(dir);
    // Down the tree one generation per pass, until a pass adds nobody.
    std::size_t found = 0;
    for (bool added = true; added;) {
        added = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (gTaken[i]) continue;
            bool below = gParents[i] == root;
            for (std::size_t j = 0; j < count && !below; ++j) below = gTaken[j] && gPids[j] == gParents[i];
            if (!below) continue;
            gTaken[i] = true;
            added = true;
            if (found == max) continue;
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, gPids[i], 0));
            if (fd >= 0) out[found++] = fd;
        }
    }
    return found;
}

void SignalPidfds(const int* pidfds, std::size_t n, int sig) {
    for (std::size_t i = 0; i < n; ++i) ::syscall(SYS_pidfd_send_signal, pidfds[i], sig, nullptr, 0);
}

bool PidfdsEnded(const int* pidfds, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // A pidfd reads as ready once its process has ended.
        pollfd p{pidfds[i], POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
    }
    return true;
}

}  // namespace orvanta::support::detail
