#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "workspace/clone.hpp"

namespace orvanta::workspace {

/// One step of a run of clones as its watcher sees it: the clone `index` (its place
/// in the list) is under way (it called `started`: see CloneRunner::Clone), or has
/// ended with `outcome`.
struct CloneEvent {
    enum class Kind { Started, Ended };
    std::size_t index = 0;
    Kind kind = Kind::Started;
    CloneOutcome outcome{};  // Ended only
};

/// When the sink hears of the clones' steps.
enum class CloneEventOrder {
    /// In list order: a clone's Started and then its Ended, before anything of the
    /// next one, whatever order they really happened in. For a report printed line
    /// after line that must read the same with one job as with many.
    List,
    /// As they happen: every running clone's Started as soon as it comes, each
    /// Ended as soon as its clone ends. For a screen that shows every running clone
    /// at once (the wizard's progress list, one spinner per running clone).
    AsTheyHappen,
};

/// Runs a list of clones in the order of a CloneScheduler (list order, at most `jobs`
/// at once, never two of one destination at once) and tells a sink about them in
/// the chosen CloneEventOrder; a clone's Started always comes before its Ended. The
/// sink runs on the thread that called Run, one event at a time, so it may print.
///
/// With one job the clones run on the calling thread itself, one after the other,
/// and Started reaches the sink before git starts: git may then share the terminal
/// with what the sink printed. With more, `jobs` worker threads run them; each
/// enters the calling thread's support::ChildOwner, so that its Stop reaches their
/// git too and support::WorkStopped turns true on them as on the caller. Once the
/// work is stopped
/// no further clone starts; Run waits for the running ones, tells what it can still
/// tell, and returns with every worker joined.
class CloneRunner {
public:
    /// Runs clone `index`; calls `started` once, when the clone is under way as its
    /// watcher should see it: direct mode just before git starts (not at all when the
    /// clone ends before git), the wizard as the clone begins. Runs on a worker thread
    /// when `jobs` is above 1, so it must not throw.
    using Clone = std::function<CloneOutcome(std::size_t index, const std::function<void()>& started)>;
    using Sink = std::function<void(const CloneEvent&)>;

    /// One destination path per clone, in list order; `jobs` below 1 counts as 1.
    CloneRunner(std::vector<std::string> destinations, int jobs,
                CloneEventOrder order = CloneEventOrder::List);

    /// Runs every clone, or until the work is stopped. Returns how many ended
    /// events the sink was given (the list's size unless stopped).
    std::size_t Run(const Clone& clone, const Sink& sink);

private:
    std::size_t runInline(const Clone& clone, const Sink& sink);

    std::vector<std::string> destinations_;
    int jobs_ = 1;
    CloneEventOrder order_ = CloneEventOrder::List;
};

}  // namespace orvanta::workspace
