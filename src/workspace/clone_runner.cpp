#include "workspace/clone_runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "support/child_registry.hpp"
#include "workspace/clone_scheduler.hpp"

namespace orvanta::workspace {

CloneRunner::CloneRunner(std::vector<std::string> destinations, int jobs, CloneEventOrder order)
    : destinations_(std::move(destinations)), jobs_(std::max(jobs, 1)), order_(order) {}

std::size_t CloneRunner::runInline(const Clone& clone, const Sink& sink) {
    std::size_t ended = 0;
    for (std::size_t i = 0; i < destinations_.size() && !support::WorkStopped(); ++i) {
        CloneOutcome outcome = clone(i, [&] { sink(CloneEvent{i, CloneEvent::Kind::Started, {}}); });
        sink(CloneEvent{i, CloneEvent::Kind::Ended, std::move(outcome)});
        ++ended;
    }
    return ended;
}

namespace {

/// One run on worker threads: what the workers and the telling thread share.
/// Everything that changes is guarded by `mu_`.
class Pool {
public:
    Pool(const std::vector<std::string>& destinations, int jobs, CloneEventOrder order)
        : entries_(destinations.size()),
          asTheyHappen_(order == CloneEventOrder::AsTheyHappen),
          scheduler_(destinations, jobs),
          owner_(support::ChildOwner::Current()) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() { stopAndJoin(); }

    /// Starts `count` workers that run `clone` in the scheduler's order. A thread
    /// that cannot be had ends the run: the ones started are joined, then it throws.
    void start(std::size_t count, const CloneRunner::Clone& clone) {
        left_ = count;
        workers_.reserve(count);
        try {
            for (std::size_t j = 0; j < count; ++j) {
                workers_.emplace_back([this, &clone] {
                    work(clone);
                    std::lock_guard lock(mu_);
                    --left_;
                    changed_.notify_all();
                });
            }
        } catch (...) {
            {
                std::lock_guard lock(mu_);
                left_ -= count - workers_.size();
            }
            stopAndJoin();
            throw;
        }
    }

    /// Hands the events to `sink` on this thread, in the run's order, until every
    /// clone is told or no worker is left; how many ended events it handed on.
    std::size_t tell(const CloneRunner::Sink& sink) {
        return asTheyHappen_ ? tellAsTheyHappen(sink) : tellInListOrder(sink);
    }

    /// No clone starts any more; returns once every worker has ended.
    void stopAndJoin() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
            changed_.notify_all();
        }
        for (auto& t : workers_)
            if (t.joinable()) t.join();
    }

private:
    struct Entry {
        bool started = false;  // its git is about to run
        bool ended = false;
        CloneOutcome outcome;  // list order: kept here until told
    };

    void work(const CloneRunner::Clone& clone) {
        std::optional<support::ChildOwner::Scope> scope;
        if (owner_ != nullptr) scope.emplace(*owner_);
        while (const auto next = take()) {
            const std::size_t i = *next;
            CloneOutcome outcome = clone(i, [&] {
                std::lock_guard lock(mu_);
                entries_[i].started = true;
                if (asTheyHappen_) happened_.push_back(CloneEvent{i, CloneEvent::Kind::Started, {}});
                changed_.notify_all();
            });
            std::lock_guard lock(mu_);
            if (asTheyHappen_)
                happened_.push_back(CloneEvent{i, CloneEvent::Kind::Ended, std::move(outcome)});
            else
                entries_[i].outcome = std::move(outcome);
            entries_[i].ended = true;
            scheduler_.Done(i);
            changed_.notify_all();
        }
    }

    // The next clone this worker may start; nothing once every clone has started or
    // the work is stopped.
    std::optional<std::size_t> take() {
        std::unique_lock lock(mu_);
        std::optional<std::size_t> next;
        changed_.wait(lock, [&] {
            stopping_ = stopping_ || support::WorkStopped();
            return stopping_ || (next = scheduler_.Next()) || scheduler_.AllStarted();
        });
        return stopping_ ? std::nullopt : next;
    }

    // Each clone's events once they are there, in list order.
    std::size_t tellInListOrder(const CloneRunner::Sink& sink) {
        std::size_t told = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::unique_lock lock(mu_);
            changed_.wait(lock, [&] { return entries_[i].started || entries_[i].ended || left_ == 0; });
            if (entries_[i].started) {
                lock.unlock();
                sink(CloneEvent{i, CloneEvent::Kind::Started, {}});
                lock.lock();
                changed_.wait(lock, [&] { return entries_[i].ended || left_ == 0; });
            }
            if (!entries_[i].ended) break;  // stopped before its turn
            CloneOutcome outcome = std::move(entries_[i].outcome);
            lock.unlock();
            sink(CloneEvent{i, CloneEvent::Kind::Ended, std::move(outcome)});
            ++told;
        }
        return told;
    }

    // The events in the order they came, until no worker is left to add one.
    std::size_t tellAsTheyHappen(const CloneRunner::Sink& sink) {
        std::size_t told = 0;
        for (;;) {
            std::unique_lock lock(mu_);
            changed_.wait(lock, [&] { return !happened_.empty() || left_ == 0; });
            if (happened_.empty()) return told;
            CloneEvent event = std::move(happened_.front());
            happened_.pop_front();
            lock.unlock();
            const bool ended = event.kind == CloneEvent::Kind::Ended;
            sink(event);
            if (ended) ++told;
        }
    }

    std::vector<Entry> entries_;
    const bool asTheyHappen_;
    std::deque<CloneEvent> happened_;  // as they happen: not told yet, in the order they came
    CloneScheduler scheduler_;
    support::ChildOwner* const owner_;
    std::mutex mu_;
    std::condition_variable changed_;
    bool stopping_ = false;  // no clone starts any more
    std::size_t left_ = 0;   // workers still running: once none does, nothing more ends
    std::vector<std::thread> workers_;
};

}  // namespace

std::size_t CloneRunner::Run(const Clone& clone, const Sink& sink) {
    if (jobs_ == 1 || destinations_.size() <= 1) return runInline(clone, sink);
    // A sink that throws ends the run too: the pool starts nothing more and joins
    // its workers before the failure leaves.
    Pool pool(destinations_, jobs_, order_);
    pool.start(std::min(static_cast<std::size_t>(jobs_), destinations_.size()), clone);
    const std::size_t told = pool.tell(sink);
    pool.stopAndJoin();
    return told;
}

}  // namespace orvanta::workspace
