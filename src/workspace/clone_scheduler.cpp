/*
 * Hands out clone indexes in list order, tracking running clones and their destinations, so Next
 * refuses a start beyond jobs or onto a busy destination, and Done frees both.
 */
#include "workspace/clone_scheduler.hpp"

#include <algorithm>
#include <utility>

namespace orvanta::workspace {

CloneScheduler::CloneScheduler(std::vector<std::string> destinations, int jobs)
    : destinations_(std::move(destinations)),
      runs_(destinations_.size(), false),
      jobs_(static_cast<std::size_t>(std::max(jobs, 1))) {}

std::optional<std::size_t> CloneScheduler::Next() {
    if (next_ == destinations_.size() || static_cast<std::size_t>(running_) >= jobs_) return std::nullopt;
    const std::string& dest = destinations_[next_];
    if (busy_.contains(dest)) return std::nullopt;
    busy_.insert(dest);
    runs_[next_] = true;
    ++running_;
    return next_++;
}

void CloneScheduler::Done(std::size_t index) {
    // An index Next never gave, or one already reported, is ignored so running_ is never
    // decremented twice.
    if (index >= runs_.size() || !runs_[index]) return;
    runs_[index] = false;
    --running_;
    busy_.erase(destinations_[index]);
}

}  // namespace orvanta::workspace
