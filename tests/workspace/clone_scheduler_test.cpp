#include "workspace/clone_scheduler.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvanta::workspace {
namespace {

/// Every index that may start now, in the order given.
std::vector<std::size_t> startAll(CloneScheduler& s) {
    std::vector<std::size_t> started;
    while (auto i = s.Next()) started.push_back(*i);
    return started;
}

using Starts = std::vector<std::size_t>;

TEST(CloneScheduler, StartsInListOrderNoMoreThanTheJobCount) {
    CloneScheduler s({"o/a", "o/b", "o/c", "o/d", "o/e"}, 2);
    EXPECT_EQ(startAll(s), (Starts{0, 1}));
    EXPECT_EQ(s.Running(), 2);
    // An end out of order frees one place, which goes to the next in the list.
    s.Done(1);
    EXPECT_EQ(startAll(s), (Starts{2}));
    s.Done(0);
    s.Done(2);
    EXPECT_EQ(startAll(s), (Starts{3, 4}));
    EXPECT_FALSE(s.Finished());
    s.Done(4);
    s.Done(3);
    EXPECT_TRUE(s.Finished());
    EXPECT_EQ(s.Next(), std::nullopt);
}

TEST(CloneScheduler, OneDestinationNeverRunsTwiceAndHoldsBackWhatFollows) {
    CloneScheduler s({"o/a", "o/x", "o/b", "o/x", "o/c"}, 16);
    // The second "o/x" waits for the first, and nothing behind it jumps ahead.
    EXPECT_EQ(startAll(s), (Starts{0, 1, 2}));
    s.Done(0);
    s.Done(2);
    EXPECT_EQ(startAll(s), Starts{});
    s.Done(1);
    EXPECT_EQ(startAll(s), (Starts{3, 4}));
    s.Done(3);
    s.Done(4);
    EXPECT_TRUE(s.Finished());
}

TEST(CloneScheduler, EndsNotGivenByNextChangeNothing) {
    CloneScheduler s({"o/x", "o/x"}, 0);  // a count below one is one
    EXPECT_EQ(startAll(s), (Starts{0}));
    s.Done(1);  // never started
    s.Done(7);  // no such clone
    EXPECT_EQ(s.Running(), 1);
    EXPECT_EQ(startAll(s), Starts{});
    s.Done(0);
    s.Done(0);  // twice
    EXPECT_EQ(s.Running(), 0);
    EXPECT_EQ(startAll(s), (Starts{1}));
    s.Done(1);
    EXPECT_TRUE(s.Finished());

    CloneScheduler empty({}, 4);
    EXPECT_TRUE(empty.Finished());
    EXPECT_EQ(empty.Next(), std::nullopt);
}

}  // namespace
}  // namespace orvanta::workspace
