#include "support/child_registry.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/signal_clock.hpp"
#include "support/signals.hpp"
#include "support/tree.hpp"

namespace orvanta::support {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");

constexpr std::size_t slotCount = 128;

struct Slot {
    std::atomic<pid_t> pid{0};  // 0: free; written last when a child is registered
    std::atomic<bool> ownGroup{false};
    std::atomic<std::uint64_t> owner{0};
    std::atomic<bool> stopping{false};
};
std::array<Slot, slotCount> gSlots;
std::mutex gRegistryMu;  // ordinary code only; the handlers read the atomics
std::atomic<int> gSpawning{0};
std::atomic<std::uint64_t> gNextOwner{1};
thread_local ChildOwner* tOwner = nullptr;

// The processes of EndsWithRun, as pidfds. Free -> Armed (the fd is in place) ->
// Free; the handler takes Armed ones and keeps them, so a pidfd is never closed
// under it (and its number never handed to another file meanwhile).
enum AdoptedState : int { adoptedFree = 0, adoptedFilling = 1, adoptedArmed = 2, adoptedTaken = 3 };
struct Adopted {
    std::atomic<int> state{adoptedFree};
    std::atomic<int> fd{-1};
};
std::array<Adopted, 16> gAdopted;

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

}  // namespace

bool WorkStopped() {
    return Ending() || (tOwner != nullptr && tOwner->Stopped());
}

struct ChildRegistry {
    static std::uint64_t id(const ChildOwner& owner) { return owner.id_; }
};

ChildOwner::ChildOwner() : id_(gNextOwner.fetch_add(1)) {}

ChildOwner::Scope::Scope(ChildOwner& owner) : previous_(std::exchange(tOwner, &owner)) {}

ChildOwner::Scope::~Scope() {
    tOwner = previous_;
}

EndsWithRun::EndsWithRun(pid_t pid) {
    InstallSignalHandling();
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;
    for (std::size_t i = 0; i < gAdopted.size(); ++i) {
        int expected = adoptedFree;
        if (!gAdopted[i].state.compare_exchange_strong(expected, adoptedFilling)) continue;
        gAdopted[i].fd.store(fd);
        gAdopted[i].state.store(adoptedArmed);
        slot_ = static_cast<int>(i);
        return;
    }
    ::close(fd);
}

EndsWithRun::~EndsWithRun() {
    if (slot_ < 0) return;
    Adopted& a = gAdopted[static_cast<std::size_t>(slot_)];
    int expected = adoptedArmed;
    // Taken: a handler is ending the process and uses the pidfd; it stays open.
    if (!a.state.compare_exchange_strong(expected, adoptedFilling)) return;
    ::close(a.fd.exchange(-1));
    a.state.store(adoptedFree);
}

ChildOwner* ChildOwner::Current() {
    return tOwner;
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

// Every registered child, from a handler. No child is reaped once the process is
// ending (see ChildEnded), so every pid and group id read here stays ours while we
// use it.
void StopChildrenForEnd() {
    for (long until = NowMs() + 1000; gSpawning.load() > 0 && NowMs() < until;) SleepMs(1);
    std::array<pid_t, slotCount> pids{};
    std::array<bool, slotCount> groups{};
    // What a child in our own group started (git-remote-https): no group signal can
    // single it out, and once the child ends it is nobody's.
    static std::array<int, 256> helpers{};
    std::size_t nHelpers = 0;
    // The processes that are no children of ours go the same way as the helpers.
    for (auto& a : gAdopted) {
        int expected = adoptedArmed;
        if (nHelpers < helpers.size() && a.state.compare_exchange_strong(expected, adoptedTaken))
            helpers[nHelpers++] = a.fd.load();
    }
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
    if (n == 0 && nHelpers == 0) return;
    for (long until = NowMs() + ChildStopGrace.count(); NowMs() < until; SleepMs(5)) {
        bool all = detail::PidfdsEnded(helpers.data(), nHelpers);
        for (std::size_t i = 0; i < n && all; ++i) all = exitedUnreaped(pids[i]);
        if (all) break;
    }
    // What the children left behind in their groups goes too.
    for (std::size_t i = 0; i < n; ++i) ::kill(target(pids[i], groups[i]), SIGKILL);
    detail::SignalPidfds(helpers.data(), nHelpers, SIGKILL);
}

int StartChild(const std::function<int(pid_t&)>& spawn, bool ownGroup, pid_t& pid, int& slot) {
    InstallSignalHandling();
    BlockSignals block;
    std::lock_guard lock(gRegistryMu);
    ChildOwner* owner = tOwner;
    if (owner != nullptr && owner->Stopped()) return ECANCELED;
    auto free = std::ranges::find_if(gSlots, [](const Slot& s) { return s.pid.load() == 0; });
    if (free == gSlots.end()) return EAGAIN;
    // The signal path waits while this count is up; it marks the process as ending
    // before it looks, so either it sees this child registered or this sees it ending.
    gSpawning.fetch_add(1);
    struct Done {
        ~Done() { gSpawning.fetch_sub(1); }
    } done;
    if (Ending()) return ECANCELED;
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
    if (Ending()) {
        // The process is ending; a signal handler is killing the registered groups.
        for (int i = 0; i < 300; ++i) SleepMs(100);
    }
}

}  // namespace detail

}  // namespace orvanta::support
