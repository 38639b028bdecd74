#include "support/reaper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "support/signals.hpp"
#include "support/tree.hpp"

namespace orvanta::support::detail {

namespace {

struct Record {
    std::int32_t watch = 0;  // 1: watch, 0: forget
    std::int32_t pid = 0;
    std::int32_t ownGroup = 0;
};

std::mutex gReaperMu;
int gToReaper = -1;
pid_t gReaperFor = 0;  // the process whose reaper `gToReaper` reaches

void pause(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

constexpr std::size_t watchSlots = 256;
using Watched = std::array<Record, watchSlots>;

/// Leaves the program's ways behind. The reaper runs in a copy of a process that may
/// have had other threads, so it, and all that follows, makes only async-signal-safe
/// calls.
void becomeReaper(int in) {
    // Deaf to the signals meant for the program (the terminal's ctrl+c, a kill of its
    // group): it must outlive the program, and it ends on its own right after.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        const bool crash = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL ||
                           sig == SIGABRT || sig == SIGTRAP || sig == SIGSYS;
        ::sigaction(sig, crash ? &dfl : &ignore, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);
    // Nothing of the program's stays open here: not its locks, its pipes or its terminal.
    if (in != 3) ::dup2(in, 3);
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    const int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3 && nul >= 0; ++fd) ::dup2(nul, fd);
    if (nul >= 0) ::close(nul);
}

/// Keeps the program's children in `watched` as it tells them, until it has ended.
void followProgram(Watched& watched) {
    for (;;) {
        Record r;
        const ssize_t n = ::recv(3, &r, sizeof r, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) return;  // the program has ended
        if (r.watch == 0) {
            for (auto& w : watched) {
                if (w.pid == r.pid) w = Record{};
            }
            continue;
        }
        auto free = std::find_if(watched.begin(), watched.end(), [](const Record& w) { return w.pid == 0; });
        if (free != watched.end()) *free = r;
    }
}

/// Ends the children left in `watched`, what they started, and their groups.
void endChildren(const Watched& watched) {
    static std::array<int, 1024> held{};
    std::size_t count = 0;
    for (const auto& w : watched) {
        if (w.pid == 0 || count == held.size()) continue;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, w.pid, 0));
        if (fd >= 0) held[count++] = fd;
        count += OpenDescendants(w.pid, held.data() + count, held.size() - count);
    }
    auto signalAll = [&](int sig) {
        for (const auto& w : watched) {
            if (w.pid != 0 && w.ownGroup != 0) ::kill(-w.pid, sig);
        }
        SignalPidfds(held.data(), count, sig);
    };
    signalAll(SIGTERM);
    signalAll(SIGCONT);
    for (long waited = 0; waited < ChildStopGrace.count() && !PidfdsEnded(held.data(), count); waited += 5)
        pause(5);
    signalAll(SIGKILL);
}

[[noreturn]] void reaperMain(int in) {
    becomeReaper(in);
    static Watched watched{};
    followProgram(watched);
    endChildren(watched);
    ::_exit(0);
}

/// Starts this process's reaper; -1 when it cannot.
int startReaper() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    // Until the reaper has put its own dispositions in place, none of the program's
    // handlers may run in it: they would stop the program's children.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid == 0) {
        ::close(pair[0]);
        reaperMain(pair[1]);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return -1;
    }
    return pair[0];
}

void tell(const Record& r) {
    std::lock_guard lock(gReaperMu);
    if (gReaperFor != ::getpid()) {
        // First use, or a copy (fork) of a process whose reaper watches that one.
        if (gToReaper >= 0) ::close(gToReaper);
        gToReaper = startReaper();
        gReaperFor = ::getpid();
    }
    if (gToReaper < 0) return;
    // MSG_NOSIGNAL: a reaper that is gone must not end the program with SIGPIPE.
    while (::send(gToReaper, &r, sizeof r, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

}  // namespace

void ReaperWatch(pid_t pid, bool ownGroup) {
    tell({.watch = 1, .pid = pid, .ownGroup = ownGroup ? 1 : 0});
}

void ReaperForget(pid_t pid) {
    tell({.watch = 0, .pid = pid, .ownGroup = 0});
}

}  // namespace orvanta::support::detail
