#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/signals.hpp"
#include "support/system.hpp"
#include "tui/key.hpp"

namespace orvanta::tui {

/// How a full-screen program uses the terminal.
struct ProgramOptions {
    /// Draw on the alternate screen (the previous contents come back at the end)
    /// rather than in place (the last frame stays on screen).
    bool altScreen = false;
    /// A terminal that the caller already holds open (tests use a pseudo-terminal);
    /// -1: standard input when it is a terminal, else /dev/tty.
    int ttyFd = -1;
    /// Called as the program ends, before its workers are joined, to wake what
    /// stopping their programs does not (a query waiting for its answer). Any
    /// thread may be inside the work it wakes.
    std::function<void()> stopWork{};
};

/// The terminal of a running program: raw keyboard mode, hidden cursor, bracketed
/// paste and, if asked, the alternate screen. Each change is recorded with its undo
/// when it is made; `Restore` undoes them in reverse order, once, and so does the
/// destructor. The signal handlers hold an async-signal-safe copy of the same undo
/// (support::TerminalRescue): a signal that ends the process restores the terminal,
/// then ends the process as that signal would have; a stop (SIGTSTP) restores it for
/// the shell, and a continue sets it up again and asks for a full redraw (see
/// `TakeSignals`). One Terminal at a time per process.
class Terminal {
public:
    /// Opens and prepares the terminal. Fails, having changed nothing, when there
    /// is no terminal to open.
    static support::Result<std::unique_ptr<Terminal>> Open(const ProgramOptions& options);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    /// Where keys are read from.
    int InputFd() const { return inFd_; }
    /// Becomes readable after the terminal was resized or the program continued
    /// after a stop; `TakeSignals` empties it.
    int SignalFd() const { return signalRead_.get(); }
    /// True when the program was continued: the screen must be drawn whole again.
    bool TakeSignals();
    /// False while this process is a background job of the terminal.
    bool InForeground() const;
    /// The size in columns and rows (80x24 when the terminal does not say).
    WindowSizeMsg Size() const;

    support::Result<void> Write(std::string_view bytes);

    /// Writes `last` (the renderer's closing bytes), then undoes every change.
    void Restore(std::string_view last = {});

private:
    Terminal() = default;

    int inFd_ = -1;
    int outFd_ = -1;
    support::Fd tty_;  // /dev/tty when this program opened it
    // The signal handlers write into signalWrite_; the resize notice that names it
    // ends before the pipe is closed.
    support::Fd signalRead_;
    support::Fd signalWrite_;
    std::optional<support::ResizeNotice> resize_;
    bool restored_ = false;
    std::vector<std::function<void()>> undo_;
    support::TerminalRescue rescue_;
};

}  // namespace orvanta::tui
