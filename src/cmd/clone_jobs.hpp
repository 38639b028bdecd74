#pragma once

#include "support/error.hpp"
#include "workspace/clone.hpp"

namespace orvanta::cmd {

/// The most clones that ORVANTA_CLONE_JOBS may ask to run at once.
inline constexpr int maxCloneJobs = 16;

/// How many clones may run at once: ORVANTA_CLONE_JOBS, 1 to `maxCloneJobs`, 1 when
/// unset. Any other value is an error that names the variable; callers ask before
/// they list or clone anything.
support::Result<int> cloneJobs();

/// What one run's clones share: git's settings, read from the environment and git's
/// configuration once, and one SSH connection per host, in a private folder below
/// XDG_RUNTIME_DIR (else /tmp). Made where a command starts cloning; the shared
/// connections end when it goes, whatever clone threads still hold on to it.
class CloneSharing {
public:
    CloneSharing();
    ~CloneSharing();
    CloneSharing(const CloneSharing&) = delete;
    CloneSharing& operator=(const CloneSharing&) = delete;

    /// For CloneRepo; the caller sets `noTerminal`.
    const workspace::CloneOptions& Options() const { return options_; }

private:
    workspace::CloneOptions options_;
};

}  // namespace orvanta::cmd
