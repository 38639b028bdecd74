#include "support/signals.hpp"
#include "support/end_files.hpp"
#include "support/system.hpp"
#include "support/tree.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvanta::support {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "signal handlers need lock-free atomics");

// The signals whose default action ends the process (SIGKILL cannot be caught). The
// real-time signals are added when the handlers go in.
constexpr int endSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                              SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// ---- the terminal ------------------------------------------------------------

// Armed: a handler may take it. Busy: a handler has it. Held: ordinary code is
// changing it, briefly, on a thread that blocks the handled signals meanwhile.
enum RescueState : int { rescueOff = 0, rescueArmed = 1, rescueBusy = 2, rescueHeld = 3 };

// What the handlers may touch: plain data written while `state` is off, and atomics.
struct Rescue {
    std::atomic<int> state{rescueOff};
    std::atomic<bool> owned{false};
    std::atomic<bool> suspended{false};
    int inFd = -1;
    int outFd = -1;
    int notifyFd = -1;
    termios saved{};
    termios applied{};
    bool haveApplied = false;
    char enter[256] = {};
    std::size_t enterLen = 0;
    char leave[256] = {};
    std::size_t leaveLen = 0;
};
Rescue gRescue;

void sleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

long nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool takeRescue() {
    // A handler that finds the rescue held runs on another thread than the holder,
    // which lets go within moments: it waits, rather than leaving the terminal as
    // the program set it.
    for (const long until = nowMs() + 1000;;) {
        int expected = rescueArmed;
        if (gRescue.state.compare_exchange_strong(expected, rescueBusy)) return true;
        if (expected != rescueHeld || nowMs() >= until) return false;
        sleepMs(1);
    }
}

// The terminal as it was, before the process ends: once, never again.
void rescueForEnd() {
    if (!takeRescue()) return;
    WriteAll(gRescue.outFd, gRescue.leave, gRescue.leaveLen);
    tcsetattr(gRescue.inFd, TCSANOW, &gRescue.saved);
    gRescue.state.store(rescueOff);
}

// The terminal as it was, for the shell, while the process is stopped.
void rescueForStop() {
    if (!takeRescue()) return;
    WriteAll(gRescue.outFd, gRescue.leave, gRescue.leaveLen);
    tcsetattr(gRescue.inFd, TCSANOW, &gRescue.saved);
    gRescue.suspended.store(true);
    gRescue.state.store(rescueArmed);
}

// The program's changes again after a continue. Only in the foreground: a
// background process that set modes would be stopped again (SIGTTOU), and it
// will get another SIGCONT when it is brought back. Applying twice is harmless:
// the program redraws after the last time.
void rescueReapply() {
    if (!takeRescue()) return;
    pid_t fg = tcgetpgrp(gRescue.inFd);
    if (fg < 0 || fg == getpgrp()) {
        if (gRescue.haveApplied) tcsetattr(gRescue.inFd, TCSANOW, &gRescue.applied);
        WriteAll(gRescue.outFd, gRescue.enter, gRescue.enterLen);
        char c = 'c';
        WriteAll(gRescue.notifyFd, &c, 1);
    }
    gRescue.state.store(rescueArmed);
}

// Ordinary code takes the rescue away from the handlers before changing it, with
// the handled signals blocked on its thread (so that no handler can wait on it
// there), and then arms it again or turns it off. A handler holds it only briefly
// (or while the whole process is stopped).
bool holdRescue() {
    for (;;) {
        int expected = rescueArmed;
        if (gRescue.state.compare_exchange_weak(expected, rescueHeld)) return true;
        if (expected == rescueOff) return false;
        if (expected == rescueBusy) std::this_thread::yield();
    }
}

// ---- the children ------------------------------------------------------------

constexpr std::size_t slotCount = 128;

struct Slot {
    std::atomic<pid_t> pid{0};  // 0: free; written last when a child is registered
    std::atomic<bool> ownGroup{false};
    std::atomic<std::uint64_t> owner{0};
    std::atomic<bool> stopping{false};
};
std::array<Slot, slotCount> gSlots;
std::mutex gRegistryMu;  // ordinary code only; the handlers read the atomics
std::atomic<bool> gEnding{false};
std::atomic<int> gSpawning{0};
std::atomic<std::uint64_t> gNextOwner{1};
thread_local ChildOwner* tOwner = nullptr;

pid_t target(pid_t pid, bool ownGroup) {
    return ownGroup ? -pid : pid;
}

// A stopped child would sit on SIGTERM until continued.
void askToEnd(pid_t pid, bool ownGroup) {
    ::kill(target(pid, ownGroup), SIGTERM);
    ::kill(target(pid, ownGroup), SIGCONT);
}

bool exitedUnreaped(pid_t pid) {
    siginfo_t info{};
    int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    return (r == 0 && info.si_pid == pid) || (r < 0 && errno == ECHILD);
}

// Every registered child, from a handler. No child is reaped once `gEnding` is set
// (see ChildEnded), so every pid and group id read here stays ours while we use it.
void stopChildrenForEnd() {
    for (long until = nowMs() + 1000; gSpawning.load() > 0 && nowMs() < until;) sleepMs(1);
    std::array<pid_t, slotCount> pids{};
    std::array<bool, slotCount> groups{};
    // What a child in our own group started (git-remote-https): no group signal can
    // single it out, and once the child ends it is nobody's.
    static std::array<int, 256> helpers{};
    std::size_t nHelpers = 0;
    std::size_t n = 0;
    for (auto& s : gSlots) {
        pid_t pid = s.pid.load();
        if (pid <= 0) continue;
        pids[n] = pid;
        groups[n] = s.ownGroup.load();
        if (!groups[n])
            nHelpers += detail::OpenDescendants(pid, helpers.data() + nHelpers, helpers.size() - nHelpers);
        askToEnd(pids[n], groups[n]);
        ++n;
    }
    detail::SignalPidfds(helpers.data(), nHelpers, SIGTERM);
    detail::SignalPidfds(helpers.data(), nHelpers, SIGCONT);
    if (n == 0) return;
    for (long until = nowMs() + ChildStopGrace.count(); nowMs() < until; sleepMs(5)) {
        bool all = detail::PidfdsEnded(helpers.data(), nHelpers);
        for (std::size_t i = 0; i < n && all; ++i) all = exitedUnreaped(pids[i]);
        if (all) break;
    }
    // What the children left behind in their groups goes too.
    for (std::size_t i = 0; i < n; ++i) ::kill(target(pids[i], groups[i]), SIGKILL);
    detail::SignalPidfds(helpers.data(), nHelpers, SIGKILL);
}

// ---- the handlers --------------------------------------------------------------

std::atomic<bool> gCleaning{false};
struct sigaction gStopAction {};

extern "C" void onEndSignal(int sig) {
    const int savedErrno = errno;
    if (!gCleaning.exchange(true)) {
        // The terminal first: the user has their screen back while children end.
        rescueForEnd();
        gEnding.store(true);
        stopChildrenForEnd();
        // Once the children are gone, the files that ordinary code would remove.
        detail::RemoveFilesForEnd();
    } else {
        // Another thread is cleaning up and will end the process when done.
        for (long until = nowMs() + ChildStopGrace.count() + 2000; nowMs() < until;) sleepMs(10);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Blocked while this handler runs: delivered on return, under the default action.
    raise(sig);
    errno = savedErrno;
}

extern "C" void onStopSignal(int) {
    const int savedErrno = errno;
    rescueForStop();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    // The process stops here until SIGCONT. In an orphaned process group the kernel
    // drops the stop instead, and the program simply goes on.
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigaction(SIGTSTP, &gStopAction, nullptr);
    if (gRescue.suspended.exchange(false)) rescueReapply();
    errno = savedErrno;
}

extern "C" void onContinueSignal(int) {
    const int savedErrno = errno;
    gRescue.suspended.store(false);
    rescueReapply();
    errno = savedErrno;
}

void installOnce() {
    std::vector<int> ends(std::begin(endSignals), std::end(endSignals));
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ends.push_back(sig);

    sigset_t all;
    sigemptyset(&all);
    for (int sig : ends) sigaddset(&all, sig);
    sigaddset(&all, SIGTSTP);
    sigaddset(&all, SIGCONT);

    auto install = [](int sig, const struct sigaction& action) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0) return;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
        sigaction(sig, &action, nullptr);
    };
    struct sigaction end {};
    end.sa_handler = onEndSignal;
    end.sa_mask = all;
    for (int sig : ends) install(sig, end);

    gStopAction.sa_handler = onStopSignal;
    gStopAction.sa_mask = all;
    gStopAction.sa_flags = SA_RESTART;
    install(SIGTSTP, gStopAction);
    struct sigaction cont {};
    cont.sa_handler = onContinueSignal;
    cont.sa_mask = all;
    cont.sa_flags = SA_RESTART;
    install(SIGCONT, cont);
}

}  // namespace

BlockSignals::BlockSignals() {
    sigset_t all;
    sigfillset(&all);
    // Job control keeps its say: a process in the background that changes the
    // terminal is still stopped before it does.
    sigdelset(&all, SIGTTOU);
    sigdelset(&all, SIGTTIN);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
}

BlockSignals::~BlockSignals() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void InstallSignalHandling() {
    static std::once_flag once;
    std::call_once(once, installOnce);
}

bool WorkStopped() {
    return Ending() || (tOwner != nullptr && tOwner->Stopped());
}

bool Ending() {
    return gEnding.load();
}

// ---- TerminalRescue --------------------------------------------------------------

Result<void> TerminalRescue::Arm(int inFd, int outFd) {
    if (armed_) return Fail("o terminal já está em uso por outra tela");
    InstallSignalHandling();
    if (gRescue.owned.exchange(true)) return Fail("o terminal já está em uso por outra tela");
    termios saved{};
    if (tcgetattr(inFd, &saved) != 0) {
        int err = errno;
        gRescue.owned.store(false);
        return Fail(Errorf("não foi possível ler o modo do terminal: {}", ErrnoText(err)));
    }
    gRescue.inFd = inFd;
    gRescue.outFd = outFd;
    gRescue.notifyFd = -1;
    gRescue.saved = saved;
    gRescue.haveApplied = false;
    gRescue.enterLen = gRescue.leaveLen = 0;
    gRescue.suspended.store(false);
    gRescue.state.store(rescueArmed);
    armed_ = true;
    return {};
}

void TerminalRescue::Applied(std::string_view enter, std::string_view leave, int notifyFd) {
    if (!armed_) return;
    BlockSignals blocked;
    if (!holdRescue()) return;
    gRescue.haveApplied = tcgetattr(gRescue.inFd, &gRescue.applied) == 0;
    gRescue.enterLen = std::min(enter.size(), sizeof gRescue.enter);
    std::copy_n(enter.begin(), gRescue.enterLen, gRescue.enter);
    gRescue.leaveLen = std::min(leave.size(), sizeof gRescue.leave);
    std::copy_n(leave.begin(), gRescue.leaveLen, gRescue.leave);
    gRescue.notifyFd = notifyFd;
    gRescue.state.store(rescueArmed);
}

void TerminalRescue::Disarm() {
    if (!armed_) return;
    armed_ = false;
    BlockSignals blocked;
    if (holdRescue()) gRescue.state.store(rescueOff);
    gRescue.suspended.store(false);
    gRescue.owned.store(false);
}

// ---- ChildOwner and the registry ---------------------------------------------------

struct ChildRegistry {
    static std::uint64_t id(const ChildOwner& owner) { return owner.id_; }
};

ChildOwner::ChildOwner() : id_(gNextOwner.fetch_add(1)) {}

ChildOwner::Scope::Scope(ChildOwner& owner) : previous_(std::exchange(tOwner, &owner)) {}

ChildOwner::Scope::~Scope() {
    tOwner = previous_;
}

void ChildOwner::Stop() {
    std::vector<std::pair<std::size_t, pid_t>> mine;
    {
        std::lock_guard lock(gRegistryMu);
        stopped_.store(true);
        for (std::size_t i = 0; i < gSlots.size(); ++i) {
            Slot& s = gSlots[i];
            pid_t pid = s.pid.load();
            if (pid <= 0 || s.owner.load() != id_) continue;
            s.stopping.store(true);
            askToEnd(pid, s.ownGroup.load());
            mine.emplace_back(i, pid);
        }
    }
    auto running = [&] {
        // Registered means not reaped: the pid and its group are still ours.
        return std::ranges::any_of(mine,
                                   [](const auto& m) { return gSlots[m.first].pid.load() == m.second; });
    };
    for (auto until = std::chrono::steady_clock::now() + ChildStopGrace;
         std::chrono::steady_clock::now() < until;) {
        {
            std::lock_guard lock(gRegistryMu);
            if (!running()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(gRegistryMu);
    for (const auto& [i, pid] : mine) {
        if (gSlots[i].pid.load() == pid) ::kill(target(pid, gSlots[i].ownGroup.load()), SIGKILL);
    }
}

namespace detail {

int StartChild(const std::function<int(pid_t&)>& spawn, bool ownGroup, pid_t& pid, int& slot) {
    InstallSignalHandling();
    BlockSignals block;
    std::lock_guard lock(gRegistryMu);
    ChildOwner* owner = tOwner;
    if (owner != nullptr && owner->Stopped()) return ECANCELED;
    auto free = std::ranges::find_if(gSlots, [](const Slot& s) { return s.pid.load() == 0; });
    if (free == gSlots.end()) return EAGAIN;
    // The signal path waits while this count is up; it sets gEnding before it
    // looks, so either it sees this child registered or this sees it ending.
    gSpawning.fetch_add(1);
    struct Done {
        ~Done() { gSpawning.fetch_sub(1); }
    } done;
    if (gEnding.load()) return ECANCELED;
    if (int rc = spawn(pid); rc != 0) return rc;
    free->ownGroup.store(ownGroup);
    free->owner.store(owner != nullptr ? ChildRegistry::id(*owner) : 0);
    free->stopping.store(false);
    free->pid.store(pid);
    slot = static_cast<int>(free - gSlots.begin());
    return 0;
}

void ChildEnded(int slot) {
    Slot& s = gSlots[static_cast<std::size_t>(slot)];
    {
        std::lock_guard lock(gRegistryMu);
        // A child that was asked to stop takes what it left in its group along; its
        // unreaped exit still holds the group id, so the kill cannot miss.
        if (s.stopping.load() && s.ownGroup.load()) ::kill(-s.pid.load(), SIGKILL);
        s.pid.store(0);
    }
    if (gEnding.load()) {
        // The process is ending; a signal handler is killing the registered groups.
        for (int i = 0; i < 300; ++i) sleepMs(100);
    }
}

}  // namespace detail

}  // namespace orvanta::support
