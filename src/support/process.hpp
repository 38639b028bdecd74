#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace orvanta::support {

/// The first executable file named `name` in the absolute folders of PATH, in
/// order: empty and relative entries are skipped, as they name folders relative
/// to wherever the program was started. A name that contains a '/' is taken as
/// the path itself. An error when none.
Result<std::string> LookPath(std::string_view name);

/// The identity of the error that `RunProcess` returns when it killed a program
/// that outran `RunOptions::timeout` (test for it with `Is`).
inline const Error ErrTimedOut = Error::Sentinel("tempo esgotado");

/// How a program is run. Every program runs in a process group of its own unless it
/// shares the terminal, so that stopping it (a timeout, a signal that ends this
/// process, its ChildOwner giving up) stops what it started too.
struct RunOptions {
    /// Kill the program, with its process group, and report an error saying so when
    /// it runs longer.
    std::optional<std::chrono::milliseconds> timeout{};
    /// Run it in a new session, without a controlling terminal: neither it nor what it
    /// starts can open the terminal to ask something.
    bool newSession = false;
    /// The program may ask on the terminal (git asking for a password or a host key):
    /// while this process has a controlling terminal, the program stays in this
    /// process's group, so that it may read the terminal, and the terminal's Ctrl-C,
    /// Ctrl-Z and hang-up reach it as they reach us. A signal sent to this process
    /// alone then stops the program itself rather than its group.
    bool sharesTerminal = false;
    /// Variables set for the program on top of the inherited environment.
    std::vector<std::pair<std::string, std::string>> env{};
    /// Keep at most this many bytes of output; the rest is read and dropped, so the
    /// program is never held up by a full pipe.
    std::optional<std::size_t> maxOutput{};
    /// With `maxOutput`: keep the last bytes rather than the first (a program's
    /// reason for failing comes at the end of what it says).
    bool keepTail = false;
    /// A descriptor the program inherits as its descriptor 3 (else none but the
    /// standard three): what it refers to (a lock) stays held for as long as the
    /// program or anything it started lives.
    int inheritFd = -1;
};

/// What a finished child left: its standard output and standard error, collected
/// together in one buffer, and success or why it failed ("exit status 2", the
/// program not found, killed after the timeout).
struct ProcessResult {
    std::string output;
    Result<void> status;
    /// Bytes read but not kept under `RunOptions::maxOutput`: from the end, or from
    /// the start with `keepTail`.
    std::size_t dropped = 0;
};

/// Runs `program` (looked up with `LookPath`) with `args` and no shell, standard
/// input from /dev/null, the environment inherited, and waits for it. The program
/// belongs to the ChildOwner that the calling thread has entered, if any; a signal
/// that ends this process stops it first (see InstallSignalHandling).
ProcessResult RunProcess(std::string_view program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

}  // namespace orvanta::support
