#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "support/error.hpp"

namespace orvanta::support {

/// How long a child that was asked to end (SIGTERM) has before it is killed (SIGKILL).
/// git removes a half-made clone when asked to end; a killed git cannot.
inline constexpr std::chrono::milliseconds ChildStopGrace{1000};

/// Installs the process's signal handling, once, for the life of the process; it is
/// installed on first need (a terminal rescue armed, a child started). A signal whose
/// default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
/// SIGUSR1, SIGALRM, a crash ...) first puts the armed terminal back, then stops the
/// running children that RunProcess started, with their process groups, and then
/// ends the process as it would have ended without us. SIGTSTP puts the armed
/// terminal back before the process stops; SIGCONT applies its changes again. A
/// signal that is ignored, or has someone else's handler, when the handling is
/// installed is left as it is: a signal ignored at start stays ignored.
void InstallSignalHandling();

/// True once a signal has begun ending the process: output would only land on a
/// terminal that was already put back.
bool Ending();

/// Blocks the signals on this thread for its lifetime, but for the terminal's job
/// control ones; those sent meanwhile wait and are handled when it ends. For the few steps that no handler
/// may interrupt half done (starting a child the handler would wait for, changing the terminal and telling
/// the rescue of it).
class BlockSignals {
public:
    BlockSignals();
    ~BlockSignals();
    BlockSignals(const BlockSignals&) = delete;
    BlockSignals& operator=(const BlockSignals&) = delete;

private:
    sigset_t old_;
};

/// The async-signal-safe copy of a terminal's undo, for the signal handlers: the
/// modes to put back and the bytes that undo what was drawn and, for a continue
/// after a stop, the modes and bytes to apply again. One armed rescue per process.
/// Arm it before changing the terminal, say what was applied after each change, and
/// disarm it before putting the terminal back the ordinary way.
class TerminalRescue {
public:
    TerminalRescue() = default;
    ~TerminalRescue() { Disarm(); }
    TerminalRescue(const TerminalRescue&) = delete;
    TerminalRescue& operator=(const TerminalRescue&) = delete;

    /// Takes the modes of the terminal `inFd`, as they are now, as those that a signal
    /// puts back; bytes go to `outFd`. Fails, arming nothing, when another rescue is
    /// armed or the modes cannot be read.
    Result<void> Arm(int inFd, int outFd);
    /// What the program has changed so far: the terminal's modes as they are now,
    /// the bytes it wrote (`enter`) and the bytes that undo them (`leave`, written
    /// before the modes are put back). After a continue, while this process is in
    /// the terminal's foreground, the modes and `enter` are applied again and one
    /// byte is written to `notifyFd` (when not -1) so that the program redraws.
    void Applied(std::string_view enter, std::string_view leave, int notifyFd = -1);
    /// The signal handlers leave the terminal alone from now on.
    void Disarm();

private:
    bool armed_ = false;
};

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

private:
    friend struct ChildRegistry;
    std::uint64_t id_;
    std::atomic<bool> stopped_{false};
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

}  // namespace detail

}  // namespace orvanta::support
