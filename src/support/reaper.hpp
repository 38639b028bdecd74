#pragma once

#include <sys/types.h>

namespace orvanta::support::detail {

/// Hands child `pid` to the reaper: a small process of this one's, started on first
/// use, that holds nothing but a socket from this process. When the socket closes,
/// which happens however this process ends (SIGKILL included), the reaper ends every
/// child still handed to it, with its process group when `ownGroup` and with what
/// it started in any case (SIGTERM, then SIGKILL after ChildStopGrace), and exits.
void ReaperWatch(pid_t pid, bool ownGroup);

/// Child `pid` has ended and is not reaped yet (its id cannot have been reused):
/// the reaper lets it go.
void ReaperForget(pid_t pid);

}  // namespace orvanta::support::detail
