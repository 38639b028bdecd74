/*
 * Tests CloneRunner, which calls a clone function for each destination index with up to a job
 * count running at once and reports Started and Ended events to a sink. Each test's clone function
 * calls its started callback, blocks on promises to force a chosen overlap between clones, and
 * returns an outcome. A sink built from Told records each event as a short string. The checks
 * cover list-order and as-they-happen reporting, sink calls all arriving on Run's own thread, one
 * destination never running twice at once, the job count never being exceeded, and no new clone
 * starting once a ChildOwner is stopped.
 */
#include "workspace/clone_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_registry.hpp"

namespace orvanta::workspace {
namespace {

using namespace std::chrono_literals;

/// The sink's events as "S0", "E0", ..., with the ended one's status after it
/// ("E1=skipped").
struct Told {
    // Each event as text, in the order the sink received it.
    std::vector<std::string> events;
    // The id of the thread that delivered the first event.
    std::thread::id thread;
    // Stays true only while every later event arrives on that same first thread.
    bool oneThread = true;

    CloneRunner::Sink Sink() {
        return [this](const CloneEvent& e) {
            if (events.empty()) thread = std::this_thread::get_id();
            // Once an event comes from another thread, this stays false for the rest of the run.
            oneThread = oneThread && thread == std::this_thread::get_id();
            // For example, a Started event for index 2 gives "S2", and a skipped Ended event for
            // index 1 gives "E1=skipped".
            std::string text = (e.kind == CloneEvent::Kind::Started ? "S" : "E") + std::to_string(e.index);
            if (e.kind == CloneEvent::Kind::Ended && e.outcome.status == CloneStatus::Skipped)
                text += "=skipped";
            events.push_back(text);
        };
    }
};

// An outcome whose status is Skipped and whose other fields are default, for a clone that ends
// without calling started.
CloneOutcome skipped() {
    CloneOutcome out;
    out.status = CloneStatus::Skipped;
    return out;
}

// With three jobs, clone 0 does not end until clone 2 has ended, yet the sink must still hear the
// events in list order. Clone 1 returns without calling started, so it gives only "E1=skipped" and
// no "S1".
TEST(CloneRunner, TellsInListOrderWhileClonesEndOutOfOrder) {
    std::promise<void> lastEnded;
    auto lastEndedFuture = lastEnded.get_future();
    std::atomic<bool> firstSawLast{false};
    Told told;
    // Run's count is 4 here, and the skipped clone counts toward it.
    const std::size_t n = CloneRunner({"o/a", "o/b", "o/c", "o/d"}, 3)
                              .Run(
                                  [&](std::size_t i, const std::function<void()>& started) {
                                      if (i == 1) return skipped();  // ends before git
                                      started();
                                      // The first clone outlasts the third, which ran beside it.
                                      if (i == 0)
                                          firstSawLast =
                                              lastEndedFuture.wait_for(10s) == std::future_status::ready;
                                      if (i == 2) lastEnded.set_value();
                                      return CloneOutcome{};
                                  },
                                  told.Sink());
    EXPECT_TRUE(firstSawLast);
    EXPECT_EQ(n, 4U);
    // E0 comes before E2 even though clone 2 ended first in time.
    EXPECT_EQ(told.events, (std::vector<std::string>{"S0", "E0", "E1=skipped", "S2", "E2", "S3", "E3"}));
    EXPECT_TRUE(told.oneThread);
    EXPECT_EQ(told.thread, std::this_thread::get_id());
}

TEST(CloneRunner, AsTheyHappenTellsEachStepWhileOtherClonesStillRun) {
    // The first clone ends only once the sink has heard of the second one's end:
    // a runner that held events back for list order would never let it.
    std::promise<void> firstStarted, secondEnded;
    auto firstStartedFuture = firstStarted.get_future();
    auto secondEndedFuture = secondEnded.get_future();
    std::atomic<bool> firstSawSecond{false};
    Told told;
    auto sink = told.Sink();
    const std::size_t n = CloneRunner({"o/a", "o/b"}, 2, CloneEventOrder::AsTheyHappen)
                              .Run(
                                  [&](std::size_t i, const std::function<void()>& started) {
                                      // Clone 1 waits until the sink has heard S0, which fixes S0
                                      // before S1.
                                      if (i == 1) firstStartedFuture.wait_for(10s);
                                      started();
                                      if (i == 0)
                                          firstSawSecond =
                                              secondEndedFuture.wait_for(10s) == std::future_status::ready;
                                      return CloneOutcome{};
                                  },
                                  [&](const CloneEvent& e) {
                                      sink(e);
                                      if (e.index == 0 && e.kind == CloneEvent::Kind::Started)
                                          firstStarted.set_value();
                                      if (e.index == 1 && e.kind == CloneEvent::Kind::Ended)
                                          secondEnded.set_value();
                                  });
    EXPECT_TRUE(firstSawSecond);
    EXPECT_EQ(n, 2U);
    // E1 comes before E0 because clone 0 holds its end until it sees E1.
    EXPECT_EQ(told.events, (std::vector<std::string>{"S0", "S1", "E1", "E0"}));
    EXPECT_TRUE(told.oneThread);
    EXPECT_EQ(told.thread, std::this_thread::get_id());
}

// Six destinations with "o/a" three times, run with three jobs. Each clone sleeps while counted as
// running, so any overlap shows in the counts.
TEST(CloneRunner, NeverTwoOfOneDestinationNorMoreThanTheJobs) {
    const std::vector<std::string> destinations{"o/a", "o/a", "o/b", "o/c", "o/a", "o/d"};
    std::mutex mu;
    std::map<std::string, int> running;
    int runningAll = 0, mostAll = 0;
    bool sameAtOnce = false;
    Told told;
    CloneRunner(destinations, 3)
        .Run(
            [&](std::size_t i, const std::function<void()>& started) {
                started();
                {
                    std::lock_guard lock(mu);
                    // running counts the clones of one destination under way at once, and a count
                    // above 1 means a duplicate overlapped.
                    sameAtOnce = sameAtOnce || ++running[destinations[i]] > 1;
                    mostAll = std::max(mostAll, ++runningAll);
                }
                // Long enough for a wrong order to show.
                std::this_thread::sleep_for(20ms);
                std::lock_guard lock(mu);
                --running[destinations[i]];
                --runningAll;
                return CloneOutcome{};
            },
            told.Sink());
    EXPECT_FALSE(sameAtOnce);
    EXPECT_LE(mostAll, 3);
    // Each clone gives exactly one Started and one Ended, so 6 destinations give 12 events.
    EXPECT_EQ(told.events.size(), 2 * destinations.size());
}

TEST(CloneRunner, StartsNothingMoreOnceTheWorkIsStopped) {
    for (auto [jobs, order] : {std::pair{1, CloneEventOrder::List},
                               {2, CloneEventOrder::List},
                               {2, CloneEventOrder::AsTheyHappen}}) {
        SCOPED_TRACE(jobs);
        const bool asTheyHappen = order == CloneEventOrder::AsTheyHappen;
        SCOPED_TRACE(asTheyHappen);
        support::ChildOwner owner;
        // Run is called inside this scope, so owner.Stop() from clone 0 is the stop the runner
        // must honour.
        support::ChildOwner::Scope scope(owner);
        std::promise<void> secondStarted;
        auto secondStartedFuture = secondStarted.get_future();
        std::promise<void> stopped;
        auto stoppedFuture = stopped.get_future().share();
        std::mutex mu;
        std::vector<std::size_t> ran;
        // With one job there is no second clone to wait for, so the check starts true.
        std::atomic<bool> sawSecond{jobs == 1};
        Told told;
        const std::size_t n =
            CloneRunner({"o/a", "o/b", "o/c", "o/d", "o/e"}, jobs, order)
                .Run(
                    [&](std::size_t i, const std::function<void()>& started) {
                        {
                            std::lock_guard lock(mu);
                            ran.push_back(i);
                        }
                        started();
                        if (i == 1) {
                            secondStarted.set_value();
                            // Ends only after the stop, so its thread finds the work stopped.
                            stoppedFuture.wait_for(10s);
                        }
                        // Side by side, the second clone is under way when the work stops.
                        if (i == 0 && jobs > 1)
                            sawSecond = secondStartedFuture.wait_for(10s) == std::future_status::ready;
                        if (i == 0) {
                            // Stop comes before set_value, so clone 1 cannot resume until the work
                            // is already stopped.
                            owner.Stop();
                            stopped.set_value();
                        }
                        return CloneOutcome{};
                    },
                    told.Sink());
        EXPECT_TRUE(sawSecond);
        // What ran is told, in order; nothing after it started.
        std::sort(ran.begin(), ran.end());
        if (jobs == 1) {
            // With one job, only clone 0 ran before the stop, so Run reports 1.
            EXPECT_EQ(n, 1U);
            EXPECT_EQ(ran, (std::vector<std::size_t>{0}));
            EXPECT_EQ(told.events, (std::vector<std::string>{"S0", "E0"}));
        } else {
            // Clone 1 had started before the stop, so it still counts and is reported, while
            // clones 2 to 4 never start.
            EXPECT_EQ(n, 2U);
            EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1}));
            // As they happen, the two ran side by side: their steps in either order.
            if (asTheyHappen) std::sort(told.events.begin(), told.events.end());
            const std::vector<std::string> want = asTheyHappen
                                                      ? std::vector<std::string>{"E0", "E1", "S0", "S1"}
                                                      : std::vector<std::string>{"S0", "E0", "S1", "E1"};
            EXPECT_EQ(told.events, want);
        }
    }
}

}  // namespace
}  // namespace orvanta::workspace
