#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orvanta::support {

/// The first executable file named `name` in the folders of PATH, in order; a
/// name that contains a '/' is taken as the path itself. An error when none.
Result<std::string> LookPath(std::string_view name);

/// The identity of the error that `RunProcess` returns when it killed a program
/// that outran `RunOptions::timeout` (test for it with `Is`).
inline const Error ErrTimedOut = Error::Sentinel("tempo esgotado");

struct RunOptions {
    /// Kill the program (and report an error saying so) when it runs longer. A bounded
    /// program runs in a process group of its own, so what it started dies with it.
    std::optional<std::chrono::milliseconds> timeout;
};

/// What a finished child left: its standard output and standard error, collected
/// together in one buffer, and success or why it failed ("exit status 2", the
/// program not found, killed after the timeout).
struct ProcessResult {
    std::string output;
    Result<void> status;
};

/// Runs `program` (looked up with `LookPath`) with `args` and no shell, standard
/// input from /dev/null, the environment inherited, and waits for it.
ProcessResult RunProcess(std::string_view program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

}  // namespace orvanta::support
