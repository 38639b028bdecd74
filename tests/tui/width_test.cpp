#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/width.hpp"

namespace orvanta::tui {
namespace {

const std::string red = "\x1b[31m";
const std::string bold = "\x1b[1m";
const std::string reset = "\x1b[0m";
const std::string link = "\x1b]8;;https://example.com\x1b\\";
const std::string linkEnd = "\x1b]8;;\a";

TEST(Width, DisplayWidthTable) {
    struct Case {
        std::string text;
        int want;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"Orvanta — Criando", 17},  // em dash is narrow
        {"ação", 4},                // precomposed
        {"ac\u0327a\u0303o", 4},    // combining marks count zero
        {"✓ ✗ ⚠", 5},
        {"🚀", 2},
        {"日本", 4},
        {red + "abc" + reset, 3},
        {"\x1b[1;38;2;255;81;0;48;5;202mX\x1b[m", 1},
        {link + "doc" + linkEnd, 3},  // OSC ended by ST and by BEL
        {"\x1b(B\0337x\0338", 1},     // short ESC sequences (octal: ESC then '7')
        {"a\x1b", 1},                 // lone ESC at the end
        {"\x1b[31", 0},               // unterminated CSI
        {"\x1b]0;title", 0},          // unterminated OSC runs to the end
        {"a\377b", 3},                // an invalid byte shows as one glyph
        {"a\tb\x7f", 2},              // control characters take no column
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.want) << c.text;
}

TEST(Width, EscapeLengthStopsAtTheSequenceEnd) {
    EXPECT_EQ(EscapeLength("\x1b[1;31mX", 0), 7u);
    EXPECT_EQ(EscapeLength("a\x1b[2Jb", 1), 4u);
    EXPECT_EQ(EscapeLength("\x1b[3\x1b[0m", 0), 3u);  // a broken CSI ends before the next ESC
    EXPECT_EQ(EscapeLength(link + "x", 0), link.size());
    EXPECT_EQ(EscapeLength("x", 0), 0u);
}

TEST(Width, TruncateTable) {
    struct Case {
        std::string text;
        int width;
        std::string want;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"a🚀b", 2, "a"},  // the wide glyph would straddle the edge
        {"a🚀b", 3, "a🚀"},
        {"日本語", 5, "日本"},
        {"ac\u0327x", 2, "ac\u0327"},  // a combining mark stays with its glyph
        {red + "abcdef" + reset, 2, red + "ab" + reset},
        {red + "ab" + reset + "cdef", 3, red + "ab" + reset + "c"},  // closed: no extra reset
        {bold + red + "abc", 10, bold + red + "abc" + reset},        // left open: closed
        {"ab" + red, 2, "ab" + red + reset},                         // sequences at the edge stay whole
        {link + "abcdef" + linkEnd, 2, link + "ab"},
        {"\x1b[38;5;0mab", 1, "\x1b[38;5;0ma" + reset},  // colour 0 is no reset
    };
    for (const auto& c : cases) {
        const std::string got = TruncateToWidth(c.text, c.width);
        EXPECT_EQ(got, c.want) << c.text << " @" << c.width;
        EXPECT_LE(DisplayWidth(got), std::max(c.width, 0));
    }
}

TEST(Width, SgrResets) {
    EXPECT_TRUE(SgrResetsAll("\x1b[m"));
    EXPECT_TRUE(SgrResetsAll("\x1b[0m"));
    EXPECT_TRUE(SgrResetsAll("\x1b[1;0m"));
    EXPECT_FALSE(SgrResetsAll("\x1b[0;1m"));
    EXPECT_FALSE(SgrResetsAll("\x1b[48;2;0;0;0m"));
    EXPECT_FALSE(SgrResetsAll("\x1b[2J"));
    const SgrSplit split = SplitSgrAtReset("\x1b[1;0;38;5;0;4m");
    EXPECT_EQ(split.reset, "\x1b[1;0m");
    EXPECT_EQ(split.rest, "\x1b[38;5;0;4m");
    EXPECT_TRUE(SplitSgrAtReset("\x1b[31m").reset.empty());
}

TEST(Width, WrapTable) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        int width;
        Lines want;
    } cases[] = {
        {"", 5, {""}},
        {"abc def ghi", 7, {"abc def", "ghi"}},
        {"abc def ghi", 100, {"abc def ghi"}},
        {"abc   def", 4, {"abc", "def"}},                 // blanks at the break dropped
        {"  indented text", 10, {"  indented", "text"}},  // leading blanks of the first line kept
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},        // an over-long word broken
        {"ab cdefghij", 5, {"ab", "cdefg", "hij"}},
        {"ab 🚀🚀🚀", 5, {"ab", "🚀🚀", "🚀"}},  // the long word moves down, then breaks
        {"🚀🚀", 3, {"🚀", "🚀"}},             // a wide glyph never straddles
        {"🚀", 1, {"🚀"}},                   // nothing narrower exists: kept whole
        {"abc   ", 4, {"abc "}},
        {"abc def", 0, {"abc def"}},
        // Colour open at a break is closed there and opened again on the next line.
        {red + "abc def" + reset + " ghi", 4, {red + "abc" + reset, red + "def" + reset, "ghi"}},
        {bold + "ab" + red + "cdef" + reset,
         3,
         {bold + "ab" + red + "c" + reset, bold + red + "def" + reset}},
    };
    for (const auto& c : cases) EXPECT_EQ(WrapToWidth(c.text, c.width), c.want) << c.text << " @" << c.width;
}

}  // namespace
}  // namespace orvanta::tui
