#include "support/terminal_rescue.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "support/signal_clock.hpp"
#include "support/signals.hpp"
#include "support/system.hpp"

namespace orvanta::support {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");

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

bool takeRescue() {
    // A handler that finds the rescue held runs on another thread than the holder,
    // which lets go within moments: it waits, rather than leaving the terminal as
    // the program set it.
    for (const long until = detail::NowMs() + 1000;;) {
        int expected = rescueArmed;
        if (gRescue.state.compare_exchange_strong(expected, rescueBusy)) return true;
        if (expected != rescueHeld || detail::NowMs() >= until) return false;
        detail::SleepMs(1);
    }
}

// The program's changes again after a continue. Only in the foreground: a
// background process that set modes would be stopped again (SIGTTOU), and it
// will get another SIGCONT when it is brought back. Applying twice is harmless:
// the program redraws after the last time.
void reapply() {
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

}  // namespace

namespace detail {

// The terminal as it was, before the process ends: once, never again.
void RescueSignals::End() {
    if (!takeRescue()) return;
    WriteAll(gRescue.outFd, gRescue.leave, gRescue.leaveLen);
    tcsetattr(gRescue.inFd, TCSANOW, &gRescue.saved);
    gRescue.state.store(rescueOff);
}

// The terminal as it was, for the shell, while the process is stopped.
void RescueSignals::Stop() {
    if (!takeRescue()) return;
    WriteAll(gRescue.outFd, gRescue.leave, gRescue.leaveLen);
    tcsetattr(gRescue.inFd, TCSANOW, &gRescue.saved);
    gRescue.suspended.store(true);
    gRescue.state.store(rescueArmed);
}

void RescueSignals::Continued() {
    gRescue.suspended.store(false);
    reapply();
}

void RescueSignals::Resumed() {
    if (gRescue.suspended.exchange(false)) reapply();
}

}  // namespace detail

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

}  // namespace orvanta::support
