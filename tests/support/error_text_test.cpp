#include <gtest/gtest.h>

#include "support/error.hpp"
#include "support/text.hpp"

namespace orvanta::support {
namespace {

const Error errSentinel = Error::Sentinel("nada aqui");
const Error errOther = Error::Sentinel("nada aqui");  // same text, other identity

TEST(Error, WrapKeepsCauseAndIdentity) {
    Error wrapped = Wrap("erro ao listar repos: ", Wrap("camada: ", errSentinel));
    EXPECT_EQ(wrapped.Message(), "erro ao listar repos: camada: nada aqui");
    EXPECT_TRUE(Is(wrapped, errSentinel));
    EXPECT_FALSE(Is(wrapped, errOther));
    EXPECT_FALSE(Is(Error("nada aqui"), errSentinel));  // same words are not the same error
    EXPECT_FALSE(Is(errSentinel, Error("x")));          // a plain error is nobody's identity
}

TEST(Text, TrimSpace) {
    EXPECT_EQ(TrimSpace("  \t\r\nabc d \n"), "abc d");
    EXPECT_EQ(TrimSpace(" \n "), "");
}

TEST(Text, QuoteTable) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", "\"\""},
        {"doctor", "\"doctor\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"l1\nl2\t\r", "\"l1\\nl2\\t\\r\""},
        {"ação ✓ 🚀", "\"ação ✓ 🚀\""},
        {std::string("\x1b[31m", 5), "\"\\x1b[31m\""},
        {std::string("\xff", 1), "\"\\xff\""},
        {"\u00a0\u200b", "\"\\u00a0\\u200b\""},
        {std::string("a\0b", 3), "\"a\\x00b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Text, StripControlLeavesNoWayToDriveTheTerminal) {
    EXPECT_EQ(StripControl("ok \x1b]0;owned\x07 \x1b[2Jfim"), "ok ]0;owned [2Jfim");
    EXPECT_EQ(StripControl("a\tb\nc"), "a b c");
    EXPECT_EQ(StripControl("ção ✓ \xc2\x9b"
                           "31m\xff"),
              "ção ✓ 31m");  // C1 CSI and a bad byte dropped
}

TEST(Text, StripControlLeavesNoWayToReorderOrBreakTheLine) {
    struct Case {
        std::string in, want;
    } cases[] = {
        // An override makes "txt.exe" read as "exe.txt"; an isolate left open would
        // reorder the rest of the line the name is printed on.
        {"txt\u202e"
         "exe.txt",
         "txtexe.txt"},
        {"a\u202ab\u202bc\u202cd\u202de", "abcde"},
        {"\u2066x\u2067y\u2068z\u2069", "xyz"},
        {"l\u200er\u200fa\u061c", "lra"},
        {"linha1\u2028linha2\u2029fim", "linha1 linha2 fim"},
        // Scripts written right to left, joiners inside emoji and accents stay.
        {"שלום مرحبا", "שלום مرحبا"},
        {"👩\u200d💻 ação", "👩\u200d💻 ação"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripControl(c.in), c.want) << c.in;
}

TEST(Text, DisplayLinesKeepsEveryLineWholeAndNothingThatDrivesTheTerminal) {
    struct Case {
        const char* what;
        std::string in, want;
    } cases[] = {
        // ssh ends its lines with CR LF; a CR left in would let what follows it
        // overwrite the line from its first column.
        {"CR LF", "Warning: x\r\nPermission denied (publickey).\r\n",
         "Warning: x\nPermission denied (publickey).\n"},
        {"lone CR", "a\rb\r\rc", "a\nb\n\nc"},
        {"LF CR is two ends", "a\n\rb", "a\n\nb"},
        {"blank lines stay", "a\n\nb\n", "a\n\nb\n"},
        {"tab", "\tx\ty", "    x    y"},
        {"title (BEL)", "remote: \x1b]0;dono\aok", "remote: ok"},
        {"clipboard (ST)", "remote: \x1b]52;c;ZXZpbA==\x1b\\ok", "remote: ok"},
        {"clear screen, colour", "\x1b[2J\x1b[H\x1b[1;31merro\x1b[0m", "erro"},
        {"alternate screen", "\x1b[?1049hx\x1b[?1049l", "x"},
        {"charset, keypad", "\x1b(0a\x1b=b\x1b>c", "abc"},
        {"C1 CSI and OSC",
         "a\xc2\x9b"
         "2Jb\xc2\x9d"
         "0;t\a"
         "c",
         "abc"},
        {"device control", "a\x1bPq#0\x1b\\b", "ab"},
        {"unended title stops at the line's end", "a\x1b]0;t\nb", "a\nb"},
        {"lone ESC at the end", "fim\x1b", "fim"},
        {"other controls", "a\bb\ac\x7f", "abc"},
        {"text stays", "ação ✓ 'x' \"y\" [2J", "ação ✓ 'x' \"y\" [2J"},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayLines(c.in), c.want) << c.what << ": " << Quote(c.in);
}

TEST(Text, ShortenCutsWholeCharacters) {
    EXPECT_EQ(Shorten("abc", 3), "abc");
    EXPECT_EQ(Shorten("abcd", 3), "abc…");
    EXPECT_EQ(Shorten("ããããã", 2), "ãã…");  // two bytes each: never half of one
    EXPECT_EQ(Shorten("", 0), "");
    EXPECT_EQ(Shorten(std::string(100000, 'x'), 10), "xxxxxxxxxx…");
}

}  // namespace
}  // namespace orvanta::support
