#include "tui/key.hpp"

#include <gtest/gtest.h>

namespace orvanta::tui {
namespace {

using Millis = KeyDecoder::Millis;

std::vector<std::string> names(const std::vector<KeyMsg>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k.Shown());
    return out;
}

// Feeds every chunk at t=0 and then lets the ESC timeout pass.
std::vector<std::string> decode(std::vector<std::string> chunks) {
    KeyDecoder d;
    std::vector<std::string> out;
    for (const auto& c : chunks) {
        auto keys = names(d.Feed(c, Millis(0)));
        out.insert(out.end(), keys.begin(), keys.end());
    }
    auto rest = names(d.Expire(Millis(1000)));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> keys;
};

TEST(KeyDecoder, NamesKeysAsScreensMatchThem) {
    const std::vector<Case> cases = {
        {"CSI arrows (normal cursor mode)", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {"up", "down", "right", "left"}},
        {"SS3 arrows (application cursor mode)",
         {"\x1bOA\x1bOB\x1bOC\x1bOD"},
         {"up", "down", "right", "left"}},
        {"enter as CR and as LF", {"\r\n"}, {"enter", "enter"}},
        {"backspace as DEL and as BS", {"\x7f\x08"}, {"backspace", "backspace"}},
        {"ctrl+c, tab, space", {"\x03\t "}, {"ctrl+c", "tab", " "}},
        {"other control keys", {"\x01\x1a"}, {"ctrl+a", "ctrl+z"}},
        {"letters one by one, case kept", {"kjaAbq"}, {"k", "j", "a", "A", "b", "q"}},
        {"UTF-8 letters and emoji", {"é\xe2\x9c\x95🚀"}, {"é", "✕", "🚀"}},
        {"UTF-8 split across reads", {"\xc3", "\xa9"}, {"é"}},
        {"alt+letter", {"\x1bx"}, {"alt+x"}},
        {"alt+UTF-8 letter", {"\x1b\xc3\xa9"}, {"alt+é"}},
        {"alt+enter", {"\x1b\r"}, {"alt+enter"}},
        {"modified arrows", {"\x1b[1;5A\x1b[1;3B\x1b[1;2C"}, {"ctrl+up", "alt+down", "shift+right"}},
        {"alt+arrow as ESC ESC sequence", {"\x1b\x1b[A"}, {"alt+up"}},
        {"tilde keys and shift+tab", {"\x1b[3~\x1b[5~\x1b[H\x1b[Z"}, {"delete", "pgup", "home", "shift+tab"}},
        {"sequence split across reads", {"\x1b", "[", "B"}, {"down"}},
        {"lone ESC after the timeout", {"\x1b"}, {"esc"}},
        {"two ESCs at once are alt+esc", {"\x1b\x1b"}, {"alt+esc"}},
        {"ESC then [ alone is alt+[", {"\x1b["}, {"alt+["}},
        {"unknown sequences are dropped", {"\x1b[99x\x1b[I\x1bOz", "q"}, {"q"}},
        {"unfinished sequence dropped at timeout", {"\x1b[1;5"}, {}},
        {"invalid UTF-8 and C1 controls dropped", {"\xff\xc3(\xc2\x85z"}, {"(", "z"}},
        {"bracketed paste is one message", {"\x1b[200~olá\r mundo\x1b[201~"}, {"[olá\r mundo]"}},
        {"paste split mid-marker", {"\x1b[200~ab\x1b[2", "01~x"}, {"[ab]", "x"}},
        {"paste keeps escapes inside as text", {"\x1b[200~\x1b[A\x1b[201~"}, {"[\x1b[A]"}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.chunks), c.keys) << c.what;
}

TEST(KeyDecoder, PasteIsFlaggedAndCarriesItsText) {
    KeyDecoder d;
    auto keys = d.Feed("\x1b[200~q\x1b[201~", Millis(0));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys[0].paste);
    EXPECT_EQ(keys[0].text, "q");
    EXPECT_NE(keys[0].name, "q");  // a pasted "q" must never quit a screen
    // Text that keeps coming, however slowly, stays one paste: the quiet time
    // counts from the last byte.
    const Millis gap = KeyDecoder::PasteTimeout - Millis(1);
    EXPECT_TRUE(d.Feed("\x1b[200~a", Millis(0)).empty());
    EXPECT_TRUE(d.Expire(gap).empty());
    EXPECT_TRUE(d.Feed("b", gap).empty());
    EXPECT_TRUE(d.Expire(gap * 2).empty());
    EXPECT_EQ(names(d.Feed("c\x1b[201~", gap * 2)), std::vector<std::string>{"[abc]"});
    EXPECT_FALSE(d.Deadline());
}

TEST(KeyDecoder, PasteWithoutItsEndGivesTheKeyboardBackAfterAQuietTime) {
    KeyDecoder d;
    // A start marker whose end never comes, with a tail that looks like its start.
    EXPECT_TRUE(d.Feed("\x1b[200~texto\x1b[20", Millis(100)).empty());
    ASSERT_TRUE(d.Deadline());
    EXPECT_EQ(*d.Deadline(), Millis(100) + KeyDecoder::PasteTimeout);
    EXPECT_TRUE(d.Feed("q", Millis(200)).empty());  // still inside the paste
    auto keys = d.Expire(Millis(200) + KeyDecoder::PasteTimeout);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys[0].paste);
    EXPECT_EQ(keys[0].text, "texto\x1b[20q");  // what came is delivered, nothing lost
    // The quit keys work again.
    EXPECT_EQ(names(d.Feed("q\x03", Millis(2000))), (std::vector<std::string>{"q", "ctrl+c"}));
    EXPECT_TRUE(d.Feed("\x1b", Millis(2000)).empty());
    EXPECT_EQ(names(d.Expire(Millis(2000) + KeyDecoder::EscTimeout)), std::vector<std::string>{"esc"});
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
    EXPECT_EQ(names(d.Feed("[A", Millis(120))), std::vector<std::string>{"up"});
    EXPECT_FALSE(d.Deadline());

    EXPECT_TRUE(d.Feed("\x1b", Millis(200)).empty());
    EXPECT_EQ(names(d.Expire(Millis(200) + KeyDecoder::EscTimeout)), std::vector<std::string>{"esc"});
    EXPECT_FALSE(d.Deadline());

    // Keys before a trailing ESC come out at once; the ESC's wait starts with it.
    EXPECT_EQ(names(d.Feed("ab\x1b", Millis(300))), (std::vector<std::string>{"a", "b"}));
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
        EXPECT_TRUE(keys[0].paste);
        EXPECT_EQ(keys[0].text.size(), KeyDecoder::MaxPaste);
        EXPECT_TRUE(keys[0].name.empty());  // the text is held once, not copied into a name
        // The rest is neither delivered nor read as keys.
        if (endArrives) {
            EXPECT_TRUE(d.Feed("yy\x1b[201~", now).empty());
        } else {
            EXPECT_TRUE(d.Expire(now + KeyDecoder::PasteTimeout).empty());
        }
        EXPECT_EQ(names(d.Feed("q", now + KeyDecoder::PasteTimeout)), std::vector<std::string>{"q"});
    }
}

}  // namespace
}  // namespace orvanta::tui
