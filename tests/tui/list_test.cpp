// The list cursor and its window, as the menu, the selector and the wizard's lists
// use them: each with its own rules.
#include "tui/list.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvanta::tui {
namespace {

/// Rows written as letters: 'H' a heading to hop over, 'd' a row of two lines,
/// anything else a plain row.
ListRules rulesFor(const std::string& rows, bool indicators = false) {
    return {.skip = [rows](int i) { return rows[static_cast<std::size_t>(i)] == 'H'; },
            .height = [rows](int i) { return rows[static_cast<std::size_t>(i)] == 'd' ? 2 : 1; },
            .indicatorsTakeRoom = indicators};
}

TEST(ListCursor, MovesStopAtTheEndsAndHopOverSkippedRows) {
    struct Case {
        const char* rows;
        int from;
        bool up;
        int to;
        bool moved;
    };
    const Case cases[] = {
        {"rrr", 0, true, 0, false},   // no wrap-around at the top
        {"rrr", 2, false, 2, false},  // nor at the bottom
        {"rrr", 1, true, 0, true},
        {"HrrHr", 2, false, 4, true},  // onto a heading: on to the area's first row
        {"HrrHr", 4, true, 2, true},   // and up onto the row above it
        {"HrrHr", 1, true, 0, true},   // the first heading holds the cursor: nothing lies above
        {"rrH", 1, false, 2, true},    // nor below a last one
        {"", 0, true, 0, false},
        {"", 0, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rows) + (c.up ? " up from " : " down from ") + std::to_string(c.from));
        const std::string rows = c.rows;
        ListCursor list{.cursor = c.from};
        const int count = static_cast<int>(rows.size());
        const bool moved = c.up ? list.Up(count, rulesFor(rows)) : list.Down(count, rulesFor(rows));
        EXPECT_EQ(list.cursor, c.to);
        EXPECT_EQ(moved, c.moved);
    }
}

TEST(ListCursor, WindowsCountTheLinesTheirRowsTake) {
    struct Case {
        const char* rows;
        int offset, room;
        bool indicators;
        ListWindow want;
    };
    const Case cases[] = {
        {"rrrrrrrrrr", 3, 5, false, {3, 8, 3, 2}},  // one line a row: the plain window
        {"rrr", 0, 5, false, {0, 3, 0, 0}},         // all fit
        {"dddddddddd", 0, 6, false, {0, 3, 0, 7}},  // two-line rows: half as many
        {"dddd", 0, 1, false, {0, 1, 0, 3}},        // a row taller than the room still shows
        {"rrrrrrrrrr", 0, 5, true, {0, 4, 0, 6}},   // the "below" line takes one
        {"rrrrrrrrrr", 3, 5, true, {3, 6, 3, 4}},   // both take one each
        {"rrrrrrrrrr", 7, 5, true, {7, 10, 7, 0}},  // only "above"
        {"rrrrr", 0, 5, true, {0, 5, 0, 0}},        // all fit: no indicator, nothing taken
        {"rrrrr", 9, 5, false, {5, 5, 5, 0}},       // an offset past the end shows nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rows) + " from " + std::to_string(c.offset) + " in " +
                     std::to_string(c.room));
        const std::string rows = c.rows;
        ListCursor list{.cursor = c.offset, .offset = c.offset};
        EXPECT_EQ(list.Window(static_cast<int>(rows.size()), c.room, rulesFor(rows, c.indicators)), c.want);
    }
}

TEST(ListCursor, FollowKeepsTheCursorInsideTheWindow) {
    // Thirty teams of two lines each in 18 lines, as an 80x24 wizard shows them:
    // walking down and back up, the cursor is always a shown row.
    const std::string rows(30, 'd');
    const int count = 30;
    for (bool indicators : {false, true}) {
        ListCursor list;
        const ListRules rules = rulesFor(rows, indicators);
        auto check = [&] {
            const ListWindow w = list.Window(count, 18, rules);
            EXPECT_LE(w.begin, list.cursor);
            EXPECT_LT(list.cursor, w.end);
            int lines = (w.end - w.begin) * 2;
            if (indicators) lines += (w.above > 0) + (w.below > 0);
            EXPECT_LE(lines, 18);
        };
        while (list.Down(count, rules)) {
            list.Follow(count, 18, rules);
            check();
        }
        EXPECT_EQ(list.cursor, 29);
        EXPECT_EQ(list.Window(count, 18, rules).end, 30);
        while (list.Up(count, rules)) {
            list.Follow(count, 18, rules);
            check();
        }
        EXPECT_EQ(list.offset, 0);
    }
}

}  // namespace
}  // namespace orvanta::tui
