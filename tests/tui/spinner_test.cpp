/*
 * Tests the spinner's tick chain and the key bindings. A Spinner is used as a value: Update
 * returns a new spinner and a command, and the test assigns the result back. Each tick command is
 * a timer whose callback yields the next SpinnerTickMsg, which the test feeds to Update by hand.
 * Ticks from an older chain or another spinner's id are dropped. The Binding tests check exact key
 * matching with modifiers, disabling, and HelpLine output.
 */
#include "tui/spinner.hpp"

#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "testkit/keys.hpp"
#include "tui/binding.hpp"

namespace orvanta::tui {
namespace {

using Msg = std::variant<KeyMsg, WindowSizeMsg, SpinnerTickMsg>;
using testkit::key;

// The delay and message of a timer command.
std::pair<std::chrono::milliseconds, SpinnerTickMsg> timer(Cmd<Msg> cmd) {
    // If the command holds another alternative, the test records a nonfatal failure and returns a
    // zero delay and a default message so it can go on.
    auto* t = std::get_if<Cmd<Msg>::Timer>(&cmd.Get());
    if (t == nullptr) {
        ADD_FAILURE() << "not a timer";
        return {};
    }
    // Calling fn runs the callback at once instead of waiting out the delay.
    return {t->delay, std::get<SpinnerTickMsg>(t->fn())};
}

TEST(Spinner, AdvancesOneFramePerTickOfItsChain) {
    Spinner s;
    EXPECT_EQ(s.View(), "⣾ ");
    auto [delay, first] = timer(s.Tick<Msg>());
    EXPECT_EQ(delay.count(), 0);  // the first tick comes at once

    std::vector<std::string> seen;
    SpinnerTickMsg msg = first;
    // The frames cycle with period 8: from frame 0, nine ticks pass through frames 1 to 7, then 0
    // and 1 again.
    for (int i = 0; i < 9; ++i) {
        auto [next, cmd] = s.Update<Msg>(msg);
        s = next;
        seen.push_back(s.View());
        auto [d, follow] = timer(std::move(cmd));
        EXPECT_EQ(d.count(), 100);
        msg = follow;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ ", "⣾ ", "⣽ "}));
}

TEST(Spinner, DropsTicksOfOtherSpinnersAndOlderChains) {
    Spinner s, other;
    auto [d0, start] = timer(s.Tick<Msg>());
    auto [s1, c1] = s.Update<Msg>(start);
    auto [d1, chainA] = timer(std::move(c1));

    // A second chain started while the first runs: after its first tick the
    // first chain's pending tick is stale and is dropped.
    auto [d2, restart] = timer(s1.Tick<Msg>());
    auto [s2, c2] = s1.Update<Msg>(restart);
    auto [d3, chainB] = timer(std::move(c2));
    // s2 already took the newer chain's tick, so chainA is stale: the command is empty and the
    // frame stays the same.
    auto [s3, c3] = s2.Update<Msg>(chainA);
    EXPECT_TRUE(c3.Empty());
    EXPECT_EQ(s3.Frame(), s2.Frame());
    auto [s4, c4] = s2.Update<Msg>(chainB);
    EXPECT_FALSE(c4.Empty());
    // The frame counts the accepted ticks: start made it 1, restart 2, and chainB 3.
    EXPECT_EQ(s4.Frame(), 3u);

    auto [s5, c5] = s4.Update<Msg>(SpinnerTickMsg{other.Id(), 0});
    EXPECT_TRUE(c5.Empty());
    EXPECT_EQ(s5.Frame(), s4.Frame());
}

TEST(Binding, MatchesItsKeysOnlyWhileEnabledAndNeverAPaste) {
    Binding up({Key::Up, Char("k")}, "↑/k", "subir");
    Binding quit({Char("q"), Key::Esc, Ctrl('c')});
    EXPECT_TRUE(up.Matches(key("k")));
    EXPECT_FALSE(up.Matches(key("K")));
    EXPECT_FALSE(up.Matches(key("[k]")));
    EXPECT_FALSE(up.Enabled(false).Matches(key("up")));
    EXPECT_TRUE(Matches(key("esc"), up, quit));
    EXPECT_TRUE(Matches(key("ctrl+c"), up, quit));
    // Modifiers are part of the key: none of these is a bound key.
    for (const char* other : {"alt+q", "alt+up", "shift+up", "ctrl+up", "alt+esc", "c", "[\x03]"})
        EXPECT_FALSE(Matches(key(other), up, quit)) << other;
}

TEST(Binding, AKeyMapPrintsItsOwnHelpLine) {
    const Binding up({Key::Up, Char("k")}, "↑/↓", "navegar");
    const Binding down({Key::Down, Char("j")});  // shown with up
    const Binding mark{{Key::Space}, "espaço", "marcar"};
    const Binding quit = Binding({Char("q")}).WithHelp("q", "sair");
    EXPECT_EQ(HelpLine(up, down, mark, quit), "↑/↓ navegar  •  espaço marcar  •  q sair");
    // A disabled binding is left out together with its separator.
    EXPECT_EQ(HelpLine(up, mark.Enabled(false), quit), "↑/↓ navegar  •  q sair");
    // down has no help text of its own, so alone it prints nothing.
    EXPECT_EQ(HelpLine(down), "");
    EXPECT_TRUE(mark.Matches(key(" ")));

    const Binding any = Binding::AnyKey("Pressione qualquer tecla", "para sair");
    EXPECT_TRUE(any.Matches(key("x")));
    EXPECT_TRUE(any.Matches(key("[x]")));
    EXPECT_EQ(HelpLine(any), "Pressione qualquer tecla para sair");
}

}  // namespace
}  // namespace orvanta::tui
