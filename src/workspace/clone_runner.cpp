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

std::size_t CloneRunner::Run(const Clone& clone, const Sink& sink) {
    if (jobs_ == 1 || destinations_.size() <= 1) return runInline(clone, sink);

    struct Entry {
        bool started = false;  // its git is about to run
        bool ended = false;
        CloneOutcome outcome;
    };
    std::vector<Entry> entries(destinations_.size());
    const bool asTheyHappen = order_ == CloneEventOrder::AsTheyHappen;
    std::deque<CloneEvent> happened;  // AsTheyHappen: not told yet, in the order they came
    CloneScheduler scheduler(destinations_, jobs_);
    std::mutex mu;
    std::condition_variable changed;
    bool stopping = false;  // no clone starts any more
    support::ChildOwner* owner = support::ChildOwner::Current();

    auto worker = [&] {
        std::optional<support::ChildOwner::Scope> scope;
        if (owner != nullptr) scope.emplace(*owner);
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mu);
                std::optional<std::size_t> next;
                changed.wait(lock, [&] {
                    stopping = stopping || support::WorkStopped();
                    return stopping || (next = scheduler.Next()) || scheduler.AllStarted();
                });
                if (!next) return;
                i = *next;
            }
            CloneOutcome outcome = clone(i, [&] {
                std::lock_guard lock(mu);
                entries[i].started = true;
                if (asTheyHappen) happened.push_back(CloneEvent{i, CloneEvent::Kind::Started, {}});
                changed.notify_all();
            });
            std::lock_guard lock(mu);
            if (asTheyHappen)
                happened.push_back(CloneEvent{i, CloneEvent::Kind::Ended, std::move(outcome)});
            else
                entries[i].outcome = std::move(outcome);
            entries[i].ended = true;
            scheduler.Done(i);
            changed.notify_all();
        }
    };
    const std::size_t count = std::min(static_cast<std::size_t>(jobs_), destinations_.size());
    std::size_t left = count;  // workers still running: once none does, nothing more ends
    std::vector<std::thread> workers;
    workers.reserve(count);
    // A sink that throws, or a thread that cannot be had, ends the run: the workers
    // start nothing more and are joined before Run leaves.
    auto stopAndJoin = [&](std::size_t neverStarted) {
        {
            std::lock_guard lock(mu);
            stopping = true;
            left -= neverStarted;
            changed.notify_all();
        }
        for (auto& t : workers) t.join();
    };
    try {
        for (std::size_t j = 0; j < count; ++j) {
            workers.emplace_back([&] {
                worker();
                std::lock_guard lock(mu);
                --left;
                changed.notify_all();
            });
        }
    } catch (...) {
        stopAndJoin(count - workers.size());
        throw;
    }

    std::size_t told = 0;
    // Tells the clones in list order: each one's events once they are there.
    auto tellInListOrder = [&] {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::unique_lock lock(mu);
            changed.wait(lock, [&] { return entries[i].started || entries[i].ended || left == 0; });
            if (entries[i].started) {
                lock.unlock();
                sink(CloneEvent{i, CloneEvent::Kind::Started, {}});
                lock.lock();
                changed.wait(lock, [&] { return entries[i].ended || left == 0; });
            }
            if (!entries[i].ended) break;  // stopped before its turn
            CloneOutcome outcome = std::move(entries[i].outcome);
            lock.unlock();
            sink(CloneEvent{i, CloneEvent::Kind::Ended, std::move(outcome)});
            ++told;
        }
    };
    // Tells the events in the order they came, until no worker is left to add one.
    auto tellAsTheyHappen = [&] {
        for (;;) {
            std::unique_lock lock(mu);
            changed.wait(lock, [&] { return !happened.empty() || left == 0; });
            if (happened.empty()) return;
            CloneEvent event = std::move(happened.front());
            happened.pop_front();
            lock.unlock();
            const bool ended = event.kind == CloneEvent::Kind::Ended;
            sink(event);
            if (ended) ++told;
        }
    };
    try {
        if (asTheyHappen)
            tellAsTheyHappen();
        else
            tellInListOrder();
    } catch (...) {
        stopAndJoin(0);
        throw;
    }
    stopAndJoin(0);
    return told;
}

}  // namespace orvanta::workspace
