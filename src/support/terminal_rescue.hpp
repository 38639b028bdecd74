#pragma once

#include <string_view>

#include "support/error.hpp"

namespace orvanta::support {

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

namespace detail {

/// The signal handlers' side of the armed rescue. Every function is
/// async-signal-safe, does nothing when no rescue is armed, and may run on any
/// thread; one that finds ordinary code changing the rescue on another thread waits
/// for it, briefly.
struct RescueSignals {
    /// Puts the terminal back for good: the process is ending.
    static void End();
    /// Puts the terminal back for the shell: the process is about to stop.
    static void Stop();
    /// The process continued (SIGCONT): applies the program's changes again.
    static void Continued();
    /// The stop handler resumes after its stop: applies the changes again unless a
    /// continue handler already did.
    static void Resumed();
};

}  // namespace detail

}  // namespace orvanta::support
