// Golden screens: the renderer's bytes go into a terminal emulator of a fixed
// size, and the test reads back what a person would see.
#include "tui/renderer.hpp"

#include <gtest/gtest.h>

#include "testkit/pty.hpp"

namespace orvanta::tui {
namespace {

using testkit::Cell;
using testkit::VtScreen;

std::vector<std::string> firstRows(const VtScreen& s, std::size_t n) {
    auto lines = s.Lines();
    lines.resize(n);
    return lines;
}

TEST(Renderer, CutsLinesAtTheWidthAndKeepsTheLastLines) {
    VtScreen screen(10, 4);
    Renderer r(true, 10, 4);
    screen.Feed(r.Frame("um\ndois\ntrês\n0123456789ABCDEF\ncinco\nseis"));
    EXPECT_EQ(screen.Lines(), (std::vector<std::string>{"três", "0123456789", "cinco", "seis"}));
    // The line break at the end starts one more line, empty, that takes a row too.
    screen.Feed(r.Frame("um\ndois\ntrês\n0123456789ABCDEF\ncinco\nseis\n"));
    EXPECT_EQ(screen.Lines(), (std::vector<std::string>{"0123456789", "cinco", "seis", ""}));
}

TEST(Renderer, StyledLineCutInTheMiddleLeavesNoColourOpen) {
    VtScreen screen(10, 3);
    Renderer r(true, 10, 3);
    // A red background opened and closed far past the edge, then a plain line.
    screen.Feed(r.Frame("\x1b[1;41mvermelho-vermelho\x1b[0m\nclaro\n"));
    EXPECT_EQ(firstRows(screen, 2), (std::vector<std::string>{"vermelho-v", "claro"}));
    EXPECT_TRUE(screen.CellAt(0, 9).bg.has_value());
    EXPECT_TRUE(screen.CellAt(0, 9).bold);
    for (int col : {0, 5, 9}) {
        Cell c = screen.CellAt(1, col);
        EXPECT_FALSE(c.bg.has_value()) << "column " << col;
        EXPECT_FALSE(c.bold) << "column " << col;
    }
}

TEST(Renderer, WideGlyphAtTheEdgeIsDroppedNotSplit) {
    VtScreen screen(5, 3);
    Renderer r(true, 5, 3);
    screen.Feed(r.Frame("abcd🚀\nabc🚀\n"));
    EXPECT_EQ(firstRows(screen, 2), (std::vector<std::string>{"abcd", "abc🚀"}));
    EXPECT_EQ(screen.CellAt(0, 4).text, " ");
    EXPECT_EQ(screen.CellAt(1, 3).width, 2);
}

TEST(Renderer, RewritesOnlyTheLinesThatChanged) {
    VtScreen screen(40, 10);
    Renderer r(true, 40, 10);
    screen.Feed(r.Frame("título\nlinha A\nlinha B\nlinha C\nrodapé\n"));
    std::string bytes = r.Frame("título\nlinha A\nlinha B mudou\nlinha C\nrodapé\n");
    screen.Feed(bytes);
    EXPECT_NE(bytes.find("linha B mudou"), std::string::npos);
    for (const char* same : {"título", "linha A", "linha C", "rodapé"})
        EXPECT_EQ(bytes.find(same), std::string::npos) << same;
    EXPECT_LT(bytes.size(), 40u);
    EXPECT_EQ(firstRows(screen, 5),
              (std::vector<std::string>{"título", "linha A", "linha B mudou", "linha C", "rodapé"}));
    EXPECT_EQ(r.Frame("título\nlinha A\nlinha B mudou\nlinha C\nrodapé\n"), "");
}

// Every transition between frames of different heights, on both screens, must
// leave exactly the new frame on screen.
TEST(Renderer, TransitionsLeaveExactlyTheNewFrame) {
    const std::vector<std::string> frames = {
        "a\nb\nc\n", "a\nB\nc\nd\ne\n",         "x\n", "", "1\n2\n3\n4\n5\n6\n7\n",
        "1\n2\n3\n", "\x1b[31mcor\x1b[0m\n2\n",
    };
    for (bool alt : {true, false}) {
        VtScreen screen(20, 6);
        Renderer r(alt, 20, 6);
        for (const auto& f : frames) {
            screen.Feed(r.Frame(f));
            auto want = FitView(f, 20, 6);
            for (auto& line : want) {
                // What the emulator shows: no escapes.
                std::string plain;
                for (std::size_t i = 0; i < line.size(); ++i) {
                    if (line[i] == '\x1b') {
                        while (i < line.size() && line[i] != 'm') ++i;
                        continue;
                    }
                    plain += line[i];
                }
                line = plain;
            }
            auto shown = screen.Lines();
            if (alt) {
                shown.resize(want.size());
            } else {
                // In place the frame ends on the cursor's line.
                int last = screen.CursorRow();
                int first = last - static_cast<int>(want.size()) + 1;
                ASSERT_GE(first, 0) << f;
                shown = std::vector<std::string>(shown.begin() + first, shown.begin() + last + 1);
                for (int row = last + 1; row < 6; ++row)
                    EXPECT_EQ(screen.Lines()[static_cast<std::size_t>(row)], "");
            }
            EXPECT_EQ(shown, want) << (alt ? "alt: " : "in place: ") << f;
        }
    }
}

TEST(Renderer, InPlaceKeepsWhatWasAboveAndEndsBelowTheFrame) {
    VtScreen screen(20, 5);
    screen.Feed("$ prompt\r\n");
    Renderer r(false, 20, 5);
    screen.Feed(r.Frame("menu 1\nmenu 2\n"));
    screen.Feed(r.Frame("menu 1\nmenu 2!\n"));
    screen.Feed(r.Finish());
    EXPECT_EQ(firstRows(screen, 4), (std::vector<std::string>{"$ prompt", "menu 1", "menu 2!", ""}));
    EXPECT_EQ(screen.CursorRow(), 3);
    EXPECT_EQ(screen.CursorCol(), 0);

    // A frame taller than what is left below the prompt scrolls the screen up.
    VtScreen low(20, 3);
    low.Feed("\r\n\r\n$ fim\r\n");
    Renderer r2(false, 20, 3);
    low.Feed(r2.Frame("a\nb\nc\n"));
    low.Feed(r2.Finish());
    EXPECT_EQ(low.Lines(), (std::vector<std::string>{"b", "c", ""}));
}

TEST(Renderer, ResizeRedrawsTheWholeFrameAtTheNewWidth) {
    VtScreen screen(20, 4);
    Renderer r(true, 20, 4);
    screen.Feed(r.Frame("abcdefghijklmnop\nxyz\n"));
    screen.Resize(8, 4);
    r.Resize(8, 4);
    screen.Feed(r.Frame("abcdefghijklmnop\nxyz\n"));
    EXPECT_EQ(firstRows(screen, 2), (std::vector<std::string>{"abcdefgh", "xyz"}));
}

}  // namespace
}  // namespace orvanta::tui
