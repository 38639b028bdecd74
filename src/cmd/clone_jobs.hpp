#pragma once

#include "support/error.hpp"

namespace orvanta::cmd {

/// The most clones that ORVANTA_CLONE_JOBS may ask to run at once.
inline constexpr int maxCloneJobs = 16;

/// How many clones may run at once: ORVANTA_CLONE_JOBS, 1 to `maxCloneJobs`, 1 when
/// unset. Any other value is an error that names the variable; callers ask before
/// they list or clone anything.
support::Result<int> cloneJobs();

}  // namespace orvanta::cmd
