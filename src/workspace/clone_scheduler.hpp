#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvanta::workspace {

/// The order in which a list of clones may run: in list order, at most `jobs` at
/// once, and never two with the same destination at once (the later one starts once
/// the earlier has ended, and then finds the folder there, as one after the other
/// would). Nothing jumps the queue: a clone waiting for its destination holds back
/// the ones behind it. A plain value that takes no lock and starts nothing; the
/// caller runs the clones and reports their ends, from one thread at a time.
class CloneScheduler {
public:
    CloneScheduler() = default;
    /// One entry per clone, its destination path, in list order; `jobs` below 1
    /// counts as 1.
    CloneScheduler(std::vector<std::string> destinations, int jobs);

    /// The index of the next clone that may start now, marked running; none when
    /// every clone has started, `jobs` are running, or the next one's destination is
    /// busy.
    std::optional<std::size_t> Next();
    /// The clone `index`, which `Next` gave, has ended. Anything else is ignored.
    void Done(std::size_t index);

    std::size_t Size() const { return destinations_.size(); }
    int Running() const { return running_; }
    /// Every clone has been given by `Next`.
    bool AllStarted() const { return next_ == destinations_.size(); }
    /// Every clone has started and ended.
    bool Finished() const { return next_ == destinations_.size() && running_ == 0; }

private:
    std::vector<std::string> destinations_;
    std::vector<bool> runs_;
    std::unordered_set<std::string> busy_;  // the destinations of the running clones
    std::size_t jobs_ = 1;
    std::size_t next_ = 0;  // the first clone not started yet
    int running_ = 0;
};

}  // namespace orvanta::workspace
