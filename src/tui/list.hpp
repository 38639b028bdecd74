#pragma once

#include <cstddef>
#include <functional>

namespace orvanta::tui {

/// The rows of a list that its window shows, [begin, end), and how many rows lie
/// above and below it.
struct ListWindow {
    int begin = 0;
    int end = 0;
    int above = 0;
    int below = 0;

    bool operator==(const ListWindow&) const = default;
};

/// What sets one list apart from another; the defaults make a plain list of
/// one-line rows.
struct ListRules {
    /// Rows the cursor hops over when a move lands on them (an area heading); it
    /// still rests on one when no row lies beyond it in that direction.
    std::function<bool(int)> skip{};
    /// Lines that row `i` takes on screen; unset, one each.
    std::function<int(int)> height{};
    /// The "above" and "below" lines count against the window's room, so that a
    /// screen never grows past it when the list scrolls.
    bool indicatorsTakeRoom = false;
};

/// A cursor over a list of rows and the first row of the window that a screen
/// shows of it. A plain value kept in a model; the list itself stays with the
/// model, which hands its length and its rules to every call. Cursors stop at the
/// ends and never wrap.
struct ListCursor {
    int cursor = 0;
    int offset = 0;  // the window's first row

    /// One row up (or down), hopping over rows to skip; false when it stayed.
    bool Up(int count, const ListRules& rules = {});
    bool Down(int count, const ListRules& rules = {});

    /// Moves the window the least that brings the cursor into it, `room` lines
    /// tall: up to the cursor when it lies above, else down until it fits.
    void Follow(int count, int room, const ListRules& rules = {});

    /// The rows shown from `offset` in `room` lines: as many whole rows as fit,
    /// never fewer than one.
    ListWindow Window(int count, int room, const ListRules& rules = {}) const;
};

}  // namespace orvanta::tui
