#include "tui/list.hpp"

#include <algorithm>

namespace orvanta::tui {

namespace {

bool skipped(const ListRules& rules, int i) {
    return rules.skip && rules.skip(i);
}

int heightOf(const ListRules& rules, int i) {
    return rules.height ? std::max(rules.height(i), 1) : 1;
}

/// The end of the rows from `begin` that fit in `room` lines, at least one row.
int fitFrom(int begin, int count, int room, const ListRules& rules) {
    if (!rules.height) return std::min(count, begin + std::max(room, 1));
    int end = begin;
    for (int used = 0; end < count; ++end) {
        used += heightOf(rules, end);
        if (used > room && end > begin) break;
    }
    return end;
}

}  // namespace

bool ListCursor::Up(int count, const ListRules& rules) {
    if (cursor <= 0 || count <= 0) return false;
    cursor = std::min(cursor, count) - 1;
    while (cursor > 0 && skipped(rules, cursor)) --cursor;
    return true;
}

bool ListCursor::Down(int count, const ListRules& rules) {
    if (cursor >= count - 1) return false;
    ++cursor;
    while (cursor < count - 1 && skipped(rules, cursor)) ++cursor;
    return true;
}

void ListCursor::Follow(int count, int room, const ListRules& rules) {
    if (offset > cursor) {
        offset = std::max(cursor, 0);
        return;
    }
    // The cursor moves a row or two at a time: the window follows in as few steps.
    while (offset < cursor && cursor >= Window(count, room, rules).end) ++offset;
}

ListWindow ListCursor::Window(int count, int room, const ListRules& rules) const {
    const int begin = std::clamp(offset, 0, std::max(count, 0));
    int end = fitFrom(begin, count, room, rules);
    if (rules.indicatorsTakeRoom && (begin > 0 || end < count)) {
        int left = room - (begin > 0 ? 1 : 0);
        end = fitFrom(begin, count, left, rules);
        if (end < count) end = fitFrom(begin, count, left - 1, rules);
    }
    return {begin, end, begin, count - end};
}

}  // namespace orvanta::tui
