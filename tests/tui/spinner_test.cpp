#include "tui/spinner.hpp"

#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "tui/binding.hpp"

namespace orvanta::tui {
namespace {

using Msg = std::variant<KeyMsg, WindowSizeMsg, SpinnerTickMsg>;

// The delay and message of a timer command.
std::pair<std::chrono::milliseconds, SpinnerTickMsg> timer(Cmd<Msg> cmd) {
    auto* t = std::get_if<Cmd<Msg>::Timer>(&cmd.Get());
    if (t == nullptr) {
        ADD_FAILURE() << "not a timer";
        return {};
    }
    return {t->delay, std::get<SpinnerTickMsg>(t->fn())};
}

TEST(Spinner, AdvancesOneFramePerTickOfItsChain) {
    Spinner s;
    EXPECT_EQ(s.View(), "⣾ ");
    auto [delay, first] = timer(s.Tick<Msg>());
    EXPECT_EQ(delay.count(), 0);  // the first tick comes at once

    std::vector<std::string> seen;
    SpinnerTickMsg msg = first;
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
    auto [s3, c3] = s2.Update<Msg>(chainA);
    EXPECT_TRUE(c3.Empty());
    EXPECT_EQ(s3.Frame(), s2.Frame());
    auto [s4, c4] = s2.Update<Msg>(chainB);
    EXPECT_FALSE(c4.Empty());
    EXPECT_EQ(s4.Frame(), 3u);

    auto [s5, c5] = s4.Update<Msg>(SpinnerTickMsg{other.Id(), 0});
    EXPECT_TRUE(c5.Empty());
    EXPECT_EQ(s5.Frame(), s4.Frame());
}

TEST(Binding, MatchesItsKeysOnlyWhileEnabledAndNeverAPaste) {
    Binding up({"up", "k"}, "↑/k", "subir");
    Binding quit({"q", "esc", "ctrl+c"});
    EXPECT_TRUE(up.Matches(KeyMsg{"k"}));
    EXPECT_FALSE(up.Matches(KeyMsg{"K"}));
    EXPECT_FALSE(up.Matches(KeyMsg{"[k]", true, "k"}));
    EXPECT_FALSE(up.Enabled(false).Matches(KeyMsg{"up"}));
    EXPECT_TRUE(Matches(KeyMsg{"esc"}, up, quit));
    EXPECT_FALSE(Matches(KeyMsg{"alt+q"}, up, quit));
}

TEST(Binding, AKeyMapPrintsItsOwnHelpLine) {
    const Binding up({"up", "k"}, "↑/↓", "navegar");
    const Binding down({"down", "j"});  // shown with up
    const Binding mark{{" "}, "espaço", "marcar"};
    const Binding quit = Binding({"q"}).WithHelp("q", "sair");
    EXPECT_EQ(HelpLine(up, down, mark, quit), "↑/↓ navegar  •  espaço marcar  •  q sair");
    EXPECT_EQ(HelpLine(up, mark.Enabled(false), quit), "↑/↓ navegar  •  q sair");
    EXPECT_EQ(HelpLine(down), "");
    // Braces give one key and its help, not three keys.
    EXPECT_TRUE(mark.Matches(KeyMsg{" "}));
    EXPECT_FALSE(mark.Matches(KeyMsg{"espaço"}));

    const Binding any = Binding::AnyKey("Pressione qualquer tecla", "para sair");
    EXPECT_TRUE(any.Matches(KeyMsg{"x"}));
    EXPECT_TRUE(any.Matches(KeyMsg{"[x]", true, "x"}));
    EXPECT_EQ(HelpLine(any), "Pressione qualquer tecla para sair");
}

}  // namespace
}  // namespace orvanta::tui
