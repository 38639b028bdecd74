#include "tui/key.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/keys.hpp"

namespace orvanta::tui {
namespace {

using Millis = KeyDecoder::Millis;

// Feeds every chunk at t=0 and then lets the ESC timeout pass.
std::vector<KeyMsg> decode(const std::vector<std::string>& chunks) {
    KeyDecoder d;
    std::vector<KeyMsg> out;
    for (const auto& c : chunks) {
        auto keys = d.Feed(c, Millis(0));
        out.insert(out.end(), keys.begin(), keys.end());
    }
    auto rest = d.Expire(Millis(1000));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

KeyPress alt(KeyPress k) {
    return k.WithAlt();
}

struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<KeyMsg> keys;
};

TEST(KeyDecoder, DecodesKeysAsScreensMatchThem) {
    const std::vector<Case> cases = {
        {"CSI arrows (normal cursor mode)",
         {"\x1b[A\x1b[B\x1b[C\x1b[D"},
         {Key::Up, Key::Down, Key::Right, Key::Left}},
        {"SS3 arrows (application cursor mode)",
         {"\x1bOA\x1bOB\x1bOC\x1bOD"},
         {Key::Up, Key::Down, Key::Right, Key::Left}},
        {"enter as CR and as LF", {"\r\n"}, {Key::Enter, Key::Enter}},
        {"backspace as DEL and as BS", {"\x7f\x08"}, {Key::Backspace, Key::Backspace}},
        {"ctrl+c, tab, space", {"\x03\t "}, {Ctrl('c'), Key::Tab, Key::Space}},
        {"other control keys",
         {"\x01\x1a", std::string(1, '\0'), "\x1c\x1f"},
         {Ctrl('a'), Ctrl('z'), Ctrl('@'), Ctrl('\\'), Ctrl('_')}},
        {"letters one by one, case kept",
         {"kjaAbq"},
         {Char("k"), Char("j"), Char("a"), Char("A"), Char("b"), Char("q")}},
        {"UTF-8 letters and emoji", {"é\xe2\x9c\x95🚀"}, {Char("é"), Char("✕"), Char("🚀")}},
        {"UTF-8 split across reads", {"\xc3", "\xa9"}, {Char("é")}},
        {"alt+letter", {"\x1bx"}, {alt(Char("x"))}},
        {"alt+UTF-8 letter", {"\x1b\xc3\xa9"}, {alt(Char("é"))}},
        {"alt+enter, alt+space, alt+ctrl+c",
         {"\x1b\r\x1b \x1b\x03"},
         {alt(Key::Enter), alt(Key::Space), alt(Ctrl('c'))}},
        {"modified arrows",
         {"\x1b[1;5A\x1b[1;3B\x1b[1;2C\x1b[1;8D"},
         {KeyPress(Key::Up, {.ctrl = true}), KeyPress(Key::Down, {.alt = true}),
          KeyPress(Key::Right, {.shift = true}),
          KeyPress(Key::Left, {.alt = true, .ctrl = true, .shift = true})}},
        {"alt+arrow as ESC ESC sequence, once alt however sent",
         {"\x1b\x1b[A\x1b\x1b[1;3A"},
         {alt(Key::Up), alt(Key::Up)}},
        {"tilde keys and shift+tab",
         {"\x1b[3~\x1b[5~\x1b[H\x1b[Z\x1b[24~\x1bOP"},
         {Key::Delete, Key::PgUp, Key::Home, KeyPress(Key::Tab, {.shift = true}), Key::F12, Key::F1}},
        {"sequence split across reads", {"\x1b", "[", "B"}, {Key::Down}},
        {"lone ESC after the timeout", {"\x1b"}, {Key::Esc}},
        {"two ESCs at once are alt+esc", {"\x1b\x1b"}, {alt(Key::Esc)}},
        {"ESC then [ alone is alt+[", {"\x1b["}, {alt(Char("["))}},
        {"unknown sequences are dropped", {"\x1b[99x\x1b[I\x1bOz", "q"}, {Char("q")}},
        {"unfinished sequence dropped at timeout", {"\x1b[1;5"}, {}},
        {"invalid UTF-8 and C1 controls dropped", {"\xff\xc3(\xc2\x85z"}, {Char("("), Char("z")}},
        {"bracketed paste is one message", {"\x1b[200~olá\r mundo\x1b[201~"}, {Paste{"olá\r mundo"}}},
        {"paste split mid-marker", {"\x1b[200~ab\x1b[2", "01~x"}, {Paste{"ab"}, Char("x")}},
        {"paste keeps escapes inside as text", {"\x1b[200~\x1b[A\x1b[201~"}, {Paste{"\x1b[A"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.chunks), c.keys) << c.what;
}

// Logs and tests name keys this way: "alt+", "ctrl+", "shift+" in that order, then
// the key; a paste is its text in brackets.
TEST(KeyMsg, ShownNamesEachKindOfKey) {
    const std::vector<std::pair<KeyMsg, std::string>> cases = {
        {Key::Up, "up"},
        {Key::Space, " "},
        {Key::Backspace, "backspace"},
        {Key::PgDown, "pgdown"},
        {Key::F10, "f10"},
        {Char("q"), "q"},
        {Char("é"), "é"},
        {Ctrl('c'), "ctrl+c"},
        {Ctrl('\\'), "ctrl+\\"},
        {alt(Char("x")), "alt+x"},
        {alt(Ctrl('c')), "alt+ctrl+c"},
        {KeyPress(Key::Tab, {.shift = true}), "shift+tab"},
        {KeyPress(Key::Up, {.alt = true, .ctrl = true, .shift = true}), "alt+ctrl+shift+up"},
        {Paste{"olá"}, "[olá]"},
    };
    for (const auto& [k, shown] : cases) EXPECT_EQ(k.Shown(), shown);
}

TEST(KeyDecoder, PasteIsNoKeyAndCarriesItsText) {
    KeyDecoder d;
    auto keys = d.Feed("\x1b[200~q\x1b[201~", Millis(0));
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_NE(keys[0].Pasted(), nullptr);
    EXPECT_EQ(keys[0].Pasted()->text, "q");
    EXPECT_EQ(keys[0].Press(), nullptr);  // a pasted "q" must never quit a screen
    // Text that keeps coming, however slowly, stays one paste: the quiet time
    // counts from the last byte.
    const Millis gap = KeyDecoder::PasteTimeout - Millis(1);
    EXPECT_TRUE(d.Feed("\x1b[200~a", Millis(0)).empty());
    EXPECT_TRUE(d.Expire(gap).empty());
    EXPECT_TRUE(d.Feed("b", gap).empty());
    EXPECT_TRUE(d.Expire(gap * 2).empty());
    EXPECT_EQ(d.Feed("c\x1b[201~", gap * 2), std::vector<KeyMsg>{Paste{"abc"}});
    EXPECT_FALSE(d.Deadline());
}

TEST(KeyDecoder, PasteWithoutItsEndGivesTheKeyboardBackAfterAQuietTime) {
    KeyDecoder d;
    // A start marker whose end never comes, with a tail that looks like its start.
    EXPECT_TRUE(d.Feed("\x1b[200~texto\x1b[20", Millis(100)).empty());
    ASSERT_TRUE(d.Deadline());
    EXPECT_EQ(*d.Deadline(), Millis(100) + KeyDecoder::PasteTimeout);
    EXPECT_TRUE(d.Feed("q", Millis(200)).empty());  // still inside the paste
    // What came is delivered, nothing lost.
    EXPECT_EQ(d.Expire(Millis(200) + KeyDecoder::PasteTimeout), std::vector<KeyMsg>{Paste{"texto\x1b[20q"}});
    // The quit keys work again.
    EXPECT_EQ(d.Feed("q\x03", Millis(2000)), (std::vector<KeyMsg>{Char("q"), Ctrl('c')}));
    EXPECT_TRUE(d.Feed("\x1b", Millis(2000)).empty());
    EXPECT_EQ(d.Expire(Millis(2000) + KeyDecoder::EscTimeout), std::vector<KeyMsg>{Key::Esc});
    // An end marker that turns up late is no key.
    EXPECT_TRUE(d.Feed("\x1b[201~", Millis(3000)).empty());
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeoutOnly) {
    KeyDecoder d;
    EXPECT_TRUE(d.Feed("\x1b", Millis(100)).empty());
    ASSERT_TRUE(d.Deadline());
    EXPECT_EQ(*d.Deadline(), Millis(100) + KeyDecoder::EscTimeout);
    EXPECT_TRUE(d.Expire(Millis(100) + KeyDecoder::EscTimeout - Millis(1)).empty());
    // The rest of a sequence arriving before the deadline makes one key.
    EXPECT_EQ(d.Feed("[A", Millis(120)), std::vector<KeyMsg>{Key::Up});
    EXPECT_FALSE(d.Deadline());

    EXPECT_TRUE(d.Feed("\x1b", Millis(200)).empty());
    EXPECT_EQ(d.Expire(Millis(200) + KeyDecoder::EscTimeout), std::vector<KeyMsg>{Key::Esc});
    EXPECT_FALSE(d.Deadline());

    // Keys before a trailing ESC come out at once; the ESC's wait starts with it.
    EXPECT_EQ(d.Feed("ab\x1b", Millis(300)), (std::vector<KeyMsg>{Char("a"), Char("b")}));
    EXPECT_EQ(*d.Deadline(), Millis(300) + KeyDecoder::EscTimeout);
}

TEST(KeyDecoder, OversizedPasteIsDeliveredAtTheCapAndItsRestDropped) {
    std::string chunk(64 * 1024, 'x');
    for (bool endArrives : {true, false}) {
        SCOPED_TRACE(endArrives ? "with its end" : "without its end");
        KeyDecoder d;
        std::vector<KeyMsg> keys = d.Feed("\x1b[200~", Millis(0));
        Millis now{0};
        for (std::size_t sent = 0; sent <= 2 * KeyDecoder::MaxPaste; sent += chunk.size()) {
            now += Millis(1);
            for (auto& k : d.Feed(chunk, now)) keys.push_back(std::move(k));
        }
        // Delivered at the cap, while the paste still streams in.
        ASSERT_EQ(keys.size(), 1u);
        ASSERT_NE(keys[0].Pasted(), nullptr);
        EXPECT_EQ(keys[0].Pasted()->text.size(), KeyDecoder::MaxPaste);
        // The rest is neither delivered nor read as keys.
        if (endArrives) {
            EXPECT_TRUE(d.Feed("yy\x1b[201~", now).empty());
        } else {
            EXPECT_TRUE(d.Expire(now + KeyDecoder::PasteTimeout).empty());
        }
        EXPECT_EQ(d.Feed("q", now + KeyDecoder::PasteTimeout), std::vector<KeyMsg>{Char("q")});
    }
}

}  // namespace
}  // namespace orvanta::tui
