#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace orvanta::support {

/// How long a child that was asked to end (SIGTERM) has before it is killed (SIGKILL).
/// git removes a half-made clone when asked to end; a killed git cannot.
inline constexpr std::chrono::milliseconds ChildStopGrace{1000};

/// The children that one piece of work starts, so that they can be stopped together
/// when the work is given up. A thread enters the owner for as long as it runs the
/// work; every program that RunProcess starts on that thread meanwhile belongs to it.
class ChildOwner {
public:
    ChildOwner();
    ChildOwner(const ChildOwner&) = delete;
    ChildOwner& operator=(const ChildOwner&) = delete;

    /// While it lives, the programs that RunProcess starts on this thread belong to
    /// the owner it was made for.
    class Scope {
    public:
        explicit Scope(ChildOwner& owner);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ChildOwner* previous_;
    };

    /// Stops every running child of this owner with its process group: SIGTERM
    /// first, SIGKILL for what is left after ChildStopGrace. Programs that its threads
    /// ask for afterwards are not started (RunProcess fails). Returns once the
    /// children have ended.
    void Stop();
    bool Stopped() const { return stopped_.load(); }
    /// The owner this thread has entered, if any: threads that a piece of work starts
    /// for itself enter it too, so that its Stop reaches their children.
    static ChildOwner* Current();

private:
    friend struct ChildRegistry;
    std::uint64_t id_;
    std::atomic<bool> stopped_{false};
};

/// A process that is no child of ours but must end with the run, such as the master
/// of a shared SSH connection, which puts itself in a session of its own. A signal
/// that ends the process ends it too (SIGTERM, then SIGKILL after ChildStopGrace),
/// alongside the children. It is held through a pidfd, so a process that took its id
/// after it ended is never signalled. Not on SIGKILL: that is left to its own
/// idle timeout.
class EndsWithRun {
public:
    /// Watches `pid`; does nothing when the process is gone or the table is full.
    explicit EndsWithRun(pid_t pid);
    /// Lets it go: ending it is the owner's business again.
    ~EndsWithRun();
    EndsWithRun(const EndsWithRun&) = delete;
    EndsWithRun& operator=(const EndsWithRun&) = delete;

    bool Watching() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

/// True when the work on this thread has been given up: the ChildOwner it entered
/// has stopped, or the process is ending. For waits that no child stands behind
/// (a lock another process holds), so that they end with the work.
bool WorkStopped();

namespace detail {

/// Runs `spawn` (which starts the child, stores its pid and returns 0 or an errno
/// value) where the signal path waits for it, and registers the child under the
/// calling thread's owner: a signal that ends the process, or the owner's Stop, stops
/// it, with its process group when `ownGroup`, else the child alone. ECANCELED,
/// nothing started, when the process is ending or the owner has stopped. On success
/// `slot` names the registration for ChildEnded.
int StartChild(const std::function<int(pid_t&)>& spawn, bool ownGroup, pid_t& pid, int& slot);

/// The child registered in `slot` has ended and is not reaped yet; frees the slot.
/// Returns when the child may be reaped. (While the process is ending it does not
/// return: the unreaped child keeps its process group id from being reused while
/// the signal path kills that group.)
void ChildEnded(int slot);

/// The signal handlers' side of the registry, async-signal-safe: once the process
/// is marked as ending (no child is reaped from then on), asks every registered
/// child to end with its process group, gives them ChildStopGrace, and kills what
/// is left. Waits first, briefly, for a child being started on another thread.
void StopChildrenForEnd();

}  // namespace detail

}  // namespace orvanta::support
