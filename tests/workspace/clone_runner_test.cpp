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
    std::vector<std::string> events;
    std::thread::id thread;
    bool oneThread = true;

    CloneRunner::Sink Sink() {
        return [this](const CloneEvent& e) {
            if (events.empty()) thread = std::this_thread::get_id();
            oneThread = oneThread && thread == std::this_thread::get_id();
            std::string text = (e.kind == CloneEvent::Kind::Started ? "S" : "E") + std::to_string(e.index);
            if (e.kind == CloneEvent::Kind::Ended && e.outcome.status == CloneStatus::Skipped)
                text += "=skipped";
            events.push_back(text);
        };
    }
};

CloneOutcome skipped() {
    CloneOutcome out;
    out.status = CloneStatus::Skipped;
    return out;
}

TEST(CloneRunner, TellsInListOrderWhileClonesEndOutOfOrder) {
    std::promise<void> lastEnded;
    auto lastEndedFuture = lastEnded.get_future();
    std::atomic<bool> firstSawLast{false};
    Told told;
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
    EXPECT_EQ(told.events, (std::vector<std::string>{"S0", "E0", "E1=skipped", "S2", "E2", "S3", "E3"}));
    EXPECT_TRUE(told.oneThread);
    EXPECT_EQ(told.thread, std::this_thread::get_id());
}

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
    EXPECT_EQ(told.events.size(), 2 * destinations.size());
}

TEST(CloneRunner, StartsNothingMoreOnceTheWorkIsStopped) {
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        support::ChildOwner owner;
        support::ChildOwner::Scope scope(owner);
        std::promise<void> secondStarted;
        auto secondStartedFuture = secondStarted.get_future();
        std::promise<void> stopped;
        auto stoppedFuture = stopped.get_future().share();
        std::mutex mu;
        std::vector<std::size_t> ran;
        std::atomic<bool> sawSecond{jobs == 1};
        Told told;
        const std::size_t n =
            CloneRunner({"o/a", "o/b", "o/c", "o/d", "o/e"}, jobs)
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
            EXPECT_EQ(n, 1U);
            EXPECT_EQ(ran, (std::vector<std::size_t>{0}));
            EXPECT_EQ(told.events, (std::vector<std::string>{"S0", "E0"}));
        } else {
            EXPECT_EQ(n, 2U);
            EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1}));
            EXPECT_EQ(told.events, (std::vector<std::string>{"S0", "E0", "S1", "E1"}));
        }
    }
}

}  // namespace
}  // namespace orvanta::workspace
