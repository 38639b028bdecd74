#pragma once

#include <sys/types.h>

#include <cstddef>

namespace orvanta::support::detail {

/// Opens a pidfd on each process descended from `root` (not `root` itself), at most
/// `max` of them, into `out`; returns how many. Held as pidfds, they can be signalled
/// after their parent has ended and they have been handed to another, with no risk
/// of reaching a process that took a reused id. For a child that shares our process
/// group, whose helpers (git-remote-https, ssh) a group signal cannot single out.
/// Async-signal-safe: system calls and fixed buffers only; one caller at a time.
std::size_t OpenDescendants(pid_t root, int* out, std::size_t max);

/// Sends `sig` to each of the `n` processes held by `pidfds`; those that have
/// ended are passed over. Async-signal-safe.
void SignalPidfds(const int* pidfds, std::size_t n, int sig);

/// True when every one of the `n` processes has ended. Async-signal-safe.
bool PidfdsEnded(const int* pidfds, std::size_t n);

}  // namespace orvanta::support::detail
