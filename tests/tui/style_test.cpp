/*
 * Checks the styling layer: how a colour profile is chosen from environment variables and whether
 * output is a terminal, how a Style turns colours and attributes into SGR sequences for each
 * profile, and how Render lays text out line by line with padding, filling to the longest line,
 * fixed-width wrapping and already styled input. Two helpers, stripEscapes and splitLines, turn
 * rendered output back into visible lines, so layout can be measured with DisplayWidth. The last
 * test sets the process-wide profile through SetColorProfile, which Render then uses when it is
 * called without a profile.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tui/style.hpp"
#include "tui/width.hpp"

namespace orvanta::tui {
namespace {

using P = ColorProfile;

/// The text as a person reads it: escape sequences removed.
std::string stripEscapes(std::string_view text) {
    // Only visible bytes are collected here.
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        // EscapeLength returns zero when no escape sequence starts at pos, so a nonzero length
        // skips the whole sequence at once: for "\x1b[1mx" the first four bytes are skipped and
        // then "x" is copied.
        if (const std::size_t len = EscapeLength(text, pos)) {
            pos += len;
        } else {
            // Bytes are copied one at a time, so multi-byte UTF-8 glyphs come through intact.
            out += text[pos++];
        }
    }
    return out;
}

// Splits on '\n' only. A trailing newline yields a final empty string, and empty text yields one
// empty line, so a Render that ends in a newline shows its last blank line.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t nl = text.find('\n', start);
        // When no newline remains, npos as the length takes the rest of the text; otherwise the
        // length is the distance to the newline.
        lines.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) return lines;
        // Steps past the newline so that it does not begin the next line.
        start = nl + 1;
    }
}

// From the rows: without a terminal, only a CLICOLOR_FORCE that is set and not "0" gives colour. A
// NO_COLOR that is set and not empty wins over everything. On a terminal, CLICOLOR=0 turns colour
// off unless CLICOLOR_FORCE=1. COLORTERM truecolor or 24bit, in either case, gives TrueColor. A
// TERM such as xterm-256color gives ANSI256 even when COLORTERM is "yes". TERM dumb gives None
// unless forced.
TEST(ColorProfileDetection, Table) {
    using Env = std::map<std::string, std::string>;
    // Each case holds an environment, whether output is a terminal, and the profile expected.
    struct Case {
        Env env;
        bool terminal;
        ColorProfile want;
    } cases[] = {
        {{}, false, P::None},
        {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, false, P::None},
        {{{"CLICOLOR_FORCE", "1"}, {"COLORTERM", "truecolor"}}, false, P::ANSI16},
        {{{"CLICOLOR_FORCE", "0"}}, false, P::None},
        {{{"CLICOLOR_FORCE", ""}}, false, P::None},
        {{{"CLICOLOR", "1"}}, false, P::None},
        {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, false, P::None},
        {{{"NO_COLOR", "1"}, {"COLORTERM", "truecolor"}}, true, P::None},
        {{{"NO_COLOR", ""}, {"COLORTERM", "truecolor"}}, true, P::TrueColor},  // empty means unset
        {{{"CLICOLOR", "0"}, {"TERM", "xterm"}}, true, P::None},
        {{{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "0"}, {"TERM", "xterm"}}, true, P::None},
        {{{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm-256color"}}, true, P::ANSI256},
        {{{"COLORTERM", "truecolor"}, {"TERM", "xterm-256color"}}, true, P::TrueColor},
        {{{"COLORTERM", "24bit"}}, true, P::TrueColor},
        {{{"COLORTERM", "TrueColor"}}, true, P::TrueColor},
        {{{"TERM", "xterm-256color"}}, true, P::ANSI256},
        {{{"TERM", "screen-256color"}, {"COLORTERM", "yes"}}, true, P::ANSI256},
        {{{"TERM", "xterm"}}, true, P::ANSI16},
        {{{"TERM", "linux"}}, true, P::ANSI16},
        {{}, true, P::ANSI16},
        {{{"TERM", "dumb"}}, true, P::None},
        {{{"TERM", "dumb"}, {"CLICOLOR_FORCE", "1"}}, true, P::ANSI16},
    };
    for (const auto& c : cases) {
        // lookup answers environment queries from the case's map. A name that is absent is unset
        // (nullopt), while a name mapped to "" is present but empty; the NO_COLOR and
        // CLICOLOR_FORCE rows depend on that difference.
        const auto lookup = [&c](std::string_view name) -> std::optional<std::string> {
            const auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        // The rows have no names, so the failure label spells out the terminal flag and every
        // variable.
        std::string label = c.terminal ? "tty" : "pipe";
        for (const auto& [k, v] : c.env) label += " " + k + "=" + v;
        EXPECT_EQ(DetectColorProfile(lookup, c.terminal), c.want) << label;
    }
}

// TrueColor keeps the exact RGB values. ANSI256 picks the nearest cube or grey-ramp index. ANSI16
// picks a basic code (30–37 or 40–47) or a bright one (90–97 or 100–107). Each colour is checked
// as both foreground and background, and lowercase hex is accepted.
TEST(Style, ColourSequencesPerProfile) {
    struct Case {
        Color hex;
        ColorProfile profile;
        std::string fg, bg;
    } cases[] = {
        {"#FF5100", P::TrueColor, "38;2;255;81;0", "48;2;255;81;0"},
        {"#ff5100", P::ANSI256, "38;5;202", "48;5;202"},  // cube 5,1,0 = #FF5F00
        {"#FF5100", P::ANSI16, "91", "101"},              // bright red
        {"#757575", P::ANSI256, "38;5;243", "48;5;243"},  // the grey ramp is closer than the cube
        {"#757575", P::ANSI16, "90", "100"},
        {"#808080", P::ANSI256, "38;5;244", "48;5;244"},
        {"#00C853", P::ANSI256, "38;5;41", "48;5;41"},
        {"#00C853", P::ANSI16, "32", "42"},
        {"#FFD600", P::ANSI16, "93", "103"},
        {"#000000", P::ANSI256, "38;5;16", "48;5;16"},
        {"#000000", P::ANSI16, "30", "40"},
        {"#FFFFFF", P::ANSI256, "38;5;231", "48;5;231"},
        {"#FFFFFF", P::ANSI16, "97", "107"},
    };
    for (const auto& c : cases) {
        // A single styled glyph sits between its opening sequence and a full reset "\x1b[0m".
        EXPECT_EQ(Style().Foreground(c.hex).Render("x", c.profile), "\x1b[" + c.fg + "mx\x1b[0m") << c.fg;
        EXPECT_EQ(Style().Background(c.hex).Render("x", c.profile), "\x1b[" + c.bg + "mx\x1b[0m") << c.bg;
    }
}

TEST(Style, AttributesAndInvalidColours) {
    const Style base;
    // All attributes and colours are joined with ';' into one opening sequence: bold 1, italic 3,
    // underline 4, then 38;2 for the foreground and 48;2 for the background.
    const Style all = base.Bold().Italic().Underline().Foreground("#010203").Background("#040506");
    EXPECT_EQ(all.Render("x", P::TrueColor), "\x1b[1;3;4;38;2;1;2;3;48;2;4;5;6mx\x1b[0m");
    // Setters return a new Style. The base Style is left as it was, and with nothing set Render
    // adds no sequences at all.
    EXPECT_EQ(base.Render("x", P::TrueColor), "x");  // setters leave the original alone
    // Passing false clears each attribute while the colours remain, mapped under ANSI16 to black
    // 30 and 40.
    EXPECT_EQ(all.Bold(false).Italic(false).Underline(false).Render("x", P::ANSI16), "\x1b[30;40mx\x1b[0m");
    // A malformed colour does not compile: Color{"#FF510"} is rejected by the compiler.
    static_assert(Color::IsHex("#ff5100") && Color::IsHex("#FF5100"));
    static_assert(!Color::IsHex("") && !Color::IsHex("FF5100") && !Color::IsHex("#FF510") &&
                  !Color::IsHex("#GG5100") && !Color::IsHex("#FF51000"));
    // Empty text renders as empty output, not as a bare opening-and-reset pair.
    EXPECT_EQ(Style().Bold().Render("", P::TrueColor), "");
}

// Under None no sequences are written, but layout still applies. The longest line is two rockets
// at two columns each, so 4 columns; adding 2 on each side gives 8, with one blank line of padding
// above and below.
TEST(Style, NoneWritesNoSequenceButKeepsLayout) {
    const Style s = Style().Bold().Underline().Foreground("#FFFFFF").Background("#FF5100").Padding(1, 2);
    EXPECT_EQ(s.Render("ab\n🚀🚀", P::None), "        \n  ab    \n  🚀🚀  \n        ");
    // Under None, Render leaves escape sequences already in the input untouched instead of
    // stripping them.
    const std::string inner = "\x1b[1mx\x1b[0m";  // someone else's sequences are theirs
    EXPECT_EQ(Style().Bold().Render(inner, P::None), inner);
}

TEST(Style, LinesStyledOnTheirOwnAndFilledToTheLongest) {
    const Style s = Style().Foreground("#757575");
    // Each line gets its own opening and reset, so a style never runs across a newline. Shorter
    // lines are filled with blanks inside the styled span up to "abc" (3 columns), and the
    // trailing newline adds a last line of three blanks.
    EXPECT_EQ(s.Render("a\nabc\n", P::TrueColor),
              "\x1b[38;2;117;117;117ma  \x1b[0m\n"
              "\x1b[38;2;117;117;117mabc\x1b[0m\n"
              "\x1b[38;2;117;117;117m   \x1b[0m");
    // Display columns, not bytes: the rocket takes two, the accent none, a tab four.
    const auto lines = splitLines(stripEscapes(s.Render("🚀 ok\nac\u0327a\nx\ty\nabcdefg", P::TrueColor)));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "🚀 ok  ");
    EXPECT_EQ(lines[1], "ac\u0327a    ");
    EXPECT_EQ(lines[2], "x    y ");
    // After filling, every line is exactly as wide as the widest one.
    for (const auto& line : lines) EXPECT_EQ(DisplayWidth(line), 7) << line;
}

TEST(Style, PaddingCarriesBackgroundButNoUnderline) {
    const std::string bg = "\x1b[48;2;0;0;0m";
    const std::string reset = "\x1b[0m";
    // Padding is drawn in its own span carrying only the background, while the content span also
    // carries underline (4), so padding blanks are never underlined.
    EXPECT_EQ(
        Style().Underline().Background("#000000").PaddingLeft(1).PaddingRight(2).Render("ab", P::TrueColor),
        bg + " " + reset + "\x1b[4;48;2;0;0;0mab" + reset + bg + "  " + reset);
    // Top padding is a full line of 1+2 = 3 background blanks. Left padding shares one span with
    // the content because they have the same attributes.
    EXPECT_EQ(Style().Background("#000000").PaddingTop(1).PaddingLeft(1).Render("ab", P::TrueColor),
              bg + "   " + reset + "\n" + bg + " ab" + reset);
    // Negative padding counts as zero.
    EXPECT_EQ(Style().Padding(-1, -1).Render("ab", P::TrueColor), "ab");
}

TEST(Style, StyledTextKeepsItsSequencesOnTheOuterBackground) {
    // mark is already styled and ends in a full reset; it is used below as input to a style with
    // its own background.
    const std::string mark = Style().Bold().Foreground("#00C853").Render("✓", P::TrueColor);
    ASSERT_EQ(mark, "\x1b[1;38;2;0;200;83m✓\x1b[0m");
    const std::string bg = "\x1b[48;2;255;81;0m";
    const Style outer = Style().Background("#FF5100");
    struct Case {
        std::string text;
        Style style;
        std::string want;
    } cases[] = {
        // The outer style opens again after the inner reset, so the blanks keep the background.
        {mark + " ok", outer.PaddingRight(1), bg + mark + bg + " ok \x1b[0m"},
        // Nothing follows the inner reset: nothing reopened just to be closed.
        {mark, outer, bg + mark},
        {mark + "\nabc", outer, bg + mark + bg + "  \x1b[0m\n" + bg + "abc\x1b[0m"},
        // A reset followed by new attributes in one sequence: the outer style goes between.
        {"\x1b[0;31mx", outer, bg + "\x1b[0m" + bg + "\x1b[31mx\x1b[0m"},
    };
    // An inner full reset would also drop the outer background, so the outer sequence is reopened
    // after it whenever more text follows. With "0;31", the reset part comes first, then the outer
    // style, then the rest. For "✓\nabc", the one-column mark is filled to three columns on the
    // outer background.
    for (const auto& c : cases) EXPECT_EQ(c.style.Render(c.text, P::TrueColor), c.want) << c.text;
}

TEST(Style, FixedWidthWrapsAndFillsToTheWidth) {
    const std::string text =
        "Este assistente prepara sua máquina: verifica ferramentas, cria o workspace, "
        "guarda o token e clona os repositórios do seu time 🚀 em poucos passos.";
    // Width(58) is the whole line including padding, so the text wraps within 58 - 8 = 50 columns.
    const Style banner = Style().Bold().Foreground("#FFFFFF").Background("#FF5100").Padding(1, 4).Width(58);
    const std::string out = banner.Render(text, P::TrueColor);
    const auto raw = splitLines(out);
    const auto lines = splitLines(stripEscapes(out));
    // One padding line on each side, and at least three text lines, since the text runs well over
    // 100 columns.
    ASSERT_GE(lines.size(), 5u);
    std::string words;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(DisplayWidth(lines[i]), 58) << lines[i];
        // Raw and stripped lines line up index for index, because stripping escapes never removes
        // a newline.
        EXPECT_TRUE(raw[i].starts_with("\x1b[1;38;2;255;255;255;48;2;255;81;0m")) << raw[i];
        EXPECT_TRUE(raw[i].ends_with("\x1b[0m")) << raw[i];
        if (i == 0 || i + 1 == lines.size()) {
            EXPECT_EQ(lines[i], std::string(58, ' '));
            continue;
        }
        EXPECT_TRUE(lines[i].starts_with("    ") && lines[i].ends_with("    ")) << lines[i];
        // Column 4 is the first content column; a blank there would mean a leading blank survived
        // a break.
        EXPECT_NE(lines[i][4], ' ') << lines[i];
        std::string content = lines[i].substr(4);
        while (!content.empty() && content.back() == ' ') content.pop_back();
        words += (words.empty() ? "" : " ") + content;
    }
    EXPECT_EQ(words, text);  // nothing lost, every break at a blank

    // A word wider than the room is broken; the width is kept.
    const auto narrow = splitLines(Style().PaddingLeft(1).Width(5).Render("abcdefghij", P::None));
    EXPECT_EQ(narrow, (std::vector<std::string>{" abcd", " efgh", " ij  "}));
}

TEST(Style, DetectedProfileCanBeOverridden) {
    // The profile set here is process-wide state that DetectedColorProfile returns and Render uses
    // when no profile is given. It persists, so tests that render without a profile set it first.
    SetColorProfile(P::ANSI16);
    EXPECT_EQ(DetectedColorProfile(), P::ANSI16);
    EXPECT_EQ(Style().Bold().Render("x"), "\x1b[1mx\x1b[0m");
    SetColorProfile(P::None);
    EXPECT_EQ(Style().Bold().Render("x"), "x");
}

}  // namespace
}  // namespace orvanta::tui
