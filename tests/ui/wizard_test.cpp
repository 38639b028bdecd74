// The setup wizard's model driven message by message: states, keys, windows,
// selections, the clone queue, the spinner and the commands it hands out.
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "testkit/fake_github.hpp"
#include "testkit/keys.hpp"
#include "testkit/testkit.hpp"
#include "ui/wizard.hpp"
#include "ui/wizard_fixture.hpp"

namespace orvanta::ui {
namespace {

using fixture::memorySource;
using fixture::repo;
using fixture::team;
using testkit::key;

namespace fs = std::filesystem;
using Msg = WizardModel::Msg;
using Cmd = tui::Cmd<Msg>;

// Builds a wizard on the welcome screen with a fixed organisation, base path and login, leaving
// the number of clone jobs to NewWizardModel's default.
WizardModel fresh() {
    return NewWizardModel(memorySource(), "orvanta", "/nao/existe", "maria");
}

/// The queries that `m`'s source has been asked so far.
std::vector<std::string> asked(const WizardModel& m) {
    // The static_cast holds only for models whose source is a testkit::MemorySource, as every
    // model built by fresh, inState and selecting is; for any other source the downcast would be
    // undefined behaviour.
    return static_cast<const testkit::MemorySource&>(*m.source).Asked();
}

// Names are zero-padded to two digits, so teams(10) yields time-00 through time-09 and the names
// stay the same width in the views.
std::vector<github::Team> teams(int n) {
    std::vector<github::Team> list;
    for (int i = 0; i < n; ++i) list.push_back(team(fmt::format("time-{:02}", i)));
    return list;
}

std::vector<areas::Repo> repos(int n) {
    std::vector<areas::Repo> list;
    for (int i = 0; i < n; ++i) list.push_back(repo(fmt::format("repo-{:02}", i)));
    return list;
}

/// What a command asks for.
struct Shape {
    // A Stream node bumps both performs and streams, so the single clone stream of a queue reads
    // as performs 1 and streams 1.
    int performs = 0;  // functions run on a worker, streams among them
    int streams = 0;
    int timers = 0;
    // Timers due at once are counted apart from timers in general, so a test can tell the
    // immediate first spinner tick from a delayed one.
    int zeroDelayTimers = 0;
    bool quit = false;
};

// Recurses depth-first through Many nodes and adds into the shared Shape; node kinds outside the
// five checked leave it unchanged.
void walk(const Cmd& cmd, Shape& s) {
    std::visit(
        [&](const auto& node) {
            using N = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<N, Cmd::Perform>) {
                ++s.performs;
            } else if constexpr (std::is_same_v<N, Cmd::Stream>) {
                ++s.performs;
                ++s.streams;
            } else if constexpr (std::is_same_v<N, Cmd::Timer>) {
                ++s.timers;
                if (node.delay.count() == 0) ++s.zeroDelayTimers;
            } else if constexpr (std::is_same_v<N, Cmd::End>) {
                s.quit = true;
            } else if constexpr (std::is_same_v<N, Cmd::Many>) {
                for (const auto& sub : node.cmds) walk(sub, s);
            }
        },
        cmd.Get());
}

Shape shape(const Cmd& cmd) {
    Shape s;
    walk(cmd, s);
    return s;
}

/// Runs the first function of the given kind inside `cmd` and returns its message.
template <class Node>
std::optional<Msg> runFirst(Cmd& cmd) {
    // Get() yields a const reference, and the cast lets the stored function be called through a
    // mutable one.
    auto& node = const_cast<Cmd::Node&>(cmd.Get());
    // A match at this level wins; otherwise Many's children are searched in order, and the first
    // child that contains the kind ends the search.
    if (auto* n = std::get_if<Node>(&node)) return n->fn();
    if (auto* many = std::get_if<Cmd::Many>(&node)) {
        for (auto& sub : many->cmds)
            if (auto msg = runFirst<Node>(sub)) return msg;
    }
    return std::nullopt;
}

/// Runs the first stream inside `cmd` here and returns what it posted, its result last.
std::vector<Msg> runStream(Cmd& cmd) {
    // Same const cast as in runFirst, so the stream's function can be invoked here on the test
    // thread instead of a worker.
    auto& node = const_cast<Cmd::Node&>(cmd.Get());
    if (auto* stream = std::get_if<Cmd::Stream>(&node)) {
        std::vector<Msg> posted;
        // The callback collects every message the stream posts while it runs, in posting order;
        // the stream's return value is appended after them.
        Msg last = stream->fn([&](Msg msg) { posted.push_back(std::move(msg)); });
        posted.push_back(std::move(last));
        // A found stream always yields at least one message, so an empty vector means no stream
        // was found, which is what lets the Many loop keep searching.
        return posted;
    }
    if (auto* many = std::get_if<Cmd::Many>(&node)) {
        for (auto& sub : many->cmds)
            if (auto posted = runStream(sub); !posted.empty()) return posted;
    }
    return {};
}

// Keeps only the model and drops the command, so nothing the message starts ever runs.
WizardModel apply(WizardModel m, const Msg& msg) {
    return m.Update(msg).model;
}

// Keys are applied in order, each one to the model the previous key produced.
WizardModel press(WizardModel m, std::initializer_list<const char*> keys) {
    for (const char* k : keys) m = apply(std::move(m), key(k));
    return m;
}

/// A wizard brought to `state` by the messages that lead there: three teams, four
/// repositories of which the third is archived, the first two cloned.
WizardModel inState(wizardState state) {
    // Every state is reached by a prefix of one message sequence, and the helper returns as soon
    // as the wanted state is met; stateError branches off the team load.
    WizardModel m = fresh();
    if (state == stateWelcome) return m;
    m = press(m, {"enter"});
    if (state == stateLoadingTeams) return m;
    if (state == stateError) return apply(m, support::Error("falhou"));
    // Enter on the team list picks the cursor's first row, so the repositories loaded next belong
    // to Plataforma.
    m = apply(m, teamsLoadedMsg{{team("Plataforma", 4), team("Web"), team("Dados")}});
    if (state == stateTeamSelect) return m;
    m = press(m, {"enter"});
    if (state == stateLoadingRepos) return m;
    m = apply(m, reposLoadedMsg{{repo("api"), repo("web", "frontend"), repo("velho", "libs", true),
                                 repo("k8s", "infra")}});
    if (state == stateRepoSelect) return m;
    // With the archived velho left unselected by default, Enter queues three clones: api, web and
    // k8s at indices 0 to 2.
    m = press(m, {"enter"});
    if (state == stateCloning) return m;
    // A start and then a result for each of the three indices finishes the queue, which is how
    // stateDone is reached.
    for (std::size_t i = 0; i < 3; ++i) m = apply(apply(m, cloneStartedMsg{i}), cloneResultMsg{i});
    return m;
}

// The array is indexed by the enum's numeric value, so its order must follow the declaration order
// of wizardState; it only labels traces.
const char* stateName(wizardState s) {
    static const char* names[] = {"welcome",    "loadingTeams", "teamSelect", "loadingRepos",
                                  "repoSelect", "cloning",      "done",       "error"};
    return names[s];
}

// Init returns an empty command and the source is not asked anything, so loading starts only when
// a key is pressed.
TEST(WizardModel, StartsOnTheWelcomeScreenWithNothingToDo) {
    auto source = memorySource();
    WizardModel m = NewWizardModel(source, "orvanta", "/nao/existe", "maria");
    EXPECT_EQ(m.state, stateWelcome);
    EXPECT_EQ(m.org, "orvanta");
    EXPECT_EQ(m.basePath, "/nao/existe");
    EXPECT_EQ(m.login, "maria");
    EXPECT_EQ(m.source, source);
    EXPECT_TRUE(m.Init().Empty());
    EXPECT_TRUE(source->Asked().empty());
    EXPECT_EQ(m.result, WizardResult{});
    EXPECT_TRUE(m.teamList().empty());
    EXPECT_TRUE(m.repoList().empty());
    EXPECT_EQ(inState(stateDone).state, stateDone);  // the helper reaches every state
}

// Works marks a key that moves the wizard into a wait and starts its query or clones; Nothing
// marks a key whose command must be empty; Quits marks a key whose command holds an End node.
TEST(WizardModel, KeysByState) {
    enum Does { Nothing, Quits, Works };
    struct Case {
        wizardState from;
        const char* key;
        wizardState to;
        Does does;
    };
    const Case cases[] = {
        {stateWelcome, "enter", stateLoadingTeams, Works},
        {stateWelcome, " ", stateLoadingTeams, Works},
        {stateWelcome, "q", stateWelcome, Quits},
        {stateWelcome, "esc", stateWelcome, Quits},
        {stateWelcome, "ctrl+c", stateWelcome, Quits},
        {stateWelcome, "Q", stateWelcome, Nothing},
        {stateWelcome, "alt+q", stateWelcome, Nothing},
        {stateWelcome, "[q]", stateWelcome, Nothing},  // pasted text is no key
        {stateWelcome, "[ ]", stateWelcome, Nothing},
        // Only ctrl+c interrupts a query or a clone: a stray key cannot.
        {stateLoadingTeams, "ctrl+c", stateLoadingTeams, Quits},
        {stateLoadingTeams, "esc", stateLoadingTeams, Nothing},
        {stateLoadingTeams, "q", stateLoadingTeams, Nothing},
        {stateLoadingTeams, "enter", stateLoadingTeams, Nothing},
        {stateTeamSelect, " ", stateTeamSelect, Nothing},  // space does not pick a team
        {stateTeamSelect, "b", stateTeamSelect, Nothing},
        {stateTeamSelect, "left", stateTeamSelect, Nothing},
        {stateTeamSelect, "enter", stateLoadingRepos, Works},
        {stateTeamSelect, "q", stateTeamSelect, Quits},
        {stateTeamSelect, "esc", stateTeamSelect, Quits},
        {stateTeamSelect, "ctrl+c", stateTeamSelect, Quits},
        {stateLoadingRepos, "ctrl+c", stateLoadingRepos, Quits},
        {stateLoadingRepos, "esc", stateLoadingRepos, Nothing},
        {stateLoadingRepos, "backspace", stateLoadingRepos, Nothing},
        {stateRepoSelect, "backspace", stateTeamSelect, Nothing},
        {stateRepoSelect, "left", stateTeamSelect, Nothing},
        {stateRepoSelect, "b", stateTeamSelect, Nothing},
        {stateRepoSelect, "esc", stateRepoSelect, Quits},  // esc leaves rather than going back
        {stateRepoSelect, "q", stateRepoSelect, Quits},
        {stateRepoSelect, "ctrl+c", stateRepoSelect, Quits},
        {stateRepoSelect, "enter", stateCloning, Works},
        {stateRepoSelect, "right", stateRepoSelect, Nothing},
        {stateCloning, "ctrl+c", stateCloning, Quits},
        {stateCloning, "[\x03]", stateCloning, Nothing},  // a pasted ctrl+c byte is text
        {stateCloning, "esc", stateCloning, Nothing},
        {stateCloning, "q", stateCloning, Nothing},
        {stateCloning, "b", stateCloning, Nothing},
        {stateDone, "enter", stateDone, Quits},
        {stateDone, " ", stateDone, Quits},
        {stateDone, "q", stateDone, Quits},
        {stateDone, "esc", stateDone, Quits},
        {stateDone, "ctrl+c", stateDone, Quits},
        // "Pressione qualquer tecla para sair"
        {stateDone, "down", stateDone, Quits},
        {stateDone, "x", stateDone, Quits},
        {stateError, "enter", stateError, Quits},
        {stateError, " ", stateError, Quits},
        {stateError, "q", stateError, Quits},
        {stateError, "up", stateError, Nothing},
        {stateError, "b", stateError, Nothing},
    };
    // Each case starts from a model built fresh by inState, so no case depends on what an earlier
    // one did.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(stateName(c.from)) + " + \"" + c.key + "\"");
        WizardModel before = inState(c.from);
        auto step = before.Update(key(c.key));
        EXPECT_EQ(step.model.state, c.to);
        Shape s = shape(step.cmd);
        EXPECT_EQ(s.quit, c.does == Quits);
        if (c.does == Works) {
            // A spinner tick at once beside the query or the first clone.
            EXPECT_EQ(s.performs, 1);
            EXPECT_EQ(s.zeroDelayTimers, 1);
        } else {
            // A key that starts no work schedules neither a query nor a spinner tick.
            EXPECT_EQ(s.performs + s.timers, 0);
        }
        if (c.does != Works) {
            // Holds even for the keys that go back to the team list: the team cursor stays where
            // it was.
            EXPECT_EQ(step.model.teamCursor, before.teamCursor);
            EXPECT_EQ(step.model.repos, before.repos);  // same list, not even copied
        }
        // Only leaving a wait is a cancel; the caller tells it apart from leaving a screen.
        const bool busy =
            c.from == stateLoadingTeams || c.from == stateLoadingRepos || c.from == stateCloning;
        // Canceled is set only by a quit from a loading or cloning state: ctrl+c while cloning
        // gives true, while q on the summary gives false.
        EXPECT_EQ(step.model.result.Canceled, busy && c.does == Quits);
    }
}

// The table shows teams getting the height minus 6 rows and repositories the height minus 7 (24
// gives 18 and 17), with both falling back to 5 rows below 10 and 11 rows respectively; the first
// height past each threshold therefore shows fewer rows than the fallback.
TEST(WizardModel, ViewportsAndTheirOddThresholds) {
    struct Case {
        int height, teamRows, repoRows;
    } cases[] = {
        {0, 5, 5},  {5, 5, 5},    {9, 5, 5},
        {10, 4, 5},  // a 10-row terminal: one team row fewer than 9 rows
        {11, 5, 4},  // an 11-row one: one repository row fewer than 10
        {12, 6, 5}, {24, 18, 17}, {50, 44, 43},
    };
    for (const auto& c : cases) {
        WizardModel m = apply(fresh(), tui::WindowSizeMsg{80, c.height});
        EXPECT_EQ(m.teamViewport(), c.teamRows) << c.height;
        EXPECT_EQ(m.repoViewport(), c.repoRows) << c.height;
    }
    // A size message only records the height; it never changes the state.
    WizardModel m = apply(fresh(), tui::WindowSizeMsg{123, 45});
    EXPECT_EQ(m.termHeight, 45);
    EXPECT_EQ(m.state, stateWelcome);
}

// At height 0 both windows hold five rows, and the offset keeps the cursor inside them. In the
// bottom case, twelve downs on ten items stop at 9, giving an offset of 9-5+1 = 5. Going back up,
// nine downs reach 9 with offset 5, and five ups reach 4, where the offset follows the cursor up
// to 4.
TEST(WizardModel, CursorsStopAtTheEndsAndTheWindowFollowsThem) {
    struct Case {
        const char* name;
        int height;
        std::vector<const char*> keys;
        int cursor, offset;
    };
    const std::vector<Case> cases = {
        {"up at the top", 0, {"up", "k"}, 0, 0},
        {"inside the window", 0, {"down", "j", "down", "j"}, 4, 0},
        {"one below the window", 0, {"down", "j", "down", "j", "down"}, 5, 1},
        {"10 rows: 4 visible", 10, {"down", "down", "down", "down"}, 4, 1},
        {"9 rows: 5 visible", 9, {"down", "down", "down", "down"}, 4, 0},
        {"down at the bottom",
         0,
         {"down", "down", "down", "down", "down", "down", "down", "down", "down", "down", "down", "down"},
         9,
         5},
        {"back up above the window",
         0,
         {"down", "down", "down", "down", "down", "down", "down", "down", "down", "up", "up", "up", "up",
          "up"},
         4,
         4},
        {"up again", 0, {"down", "down", "down", "down", "down", "down", "k", "k", "k", "k", "k", "k"}, 0, 0},
    };
    for (bool onRepos : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(onRepos ? "repositories: " : "teams: ") + c.name);
            // Every case starts with ten teams, and on the repository side Enter picks team 0
            // before ten repositories load, so both lists run through the same cases.
            WizardModel m = apply(inState(stateLoadingTeams), teamsLoadedMsg{teams(10)});
            if (onRepos) m = apply(press(m, {"enter"}), reposLoadedMsg{repos(10)});
            int height = c.height;
            if (onRepos && height >= 9) ++height;  // the repository list's thresholds sit one row lower
            m = apply(m, tui::WindowSizeMsg{80, height});
            for (const char* k : c.keys) m = apply(m, key(k));
            EXPECT_EQ(onRepos ? m.repoCursor : m.teamCursor, c.cursor);
            EXPECT_EQ(onRepos ? m.repoScrollOffset : m.teamScrollOffset, c.offset);
            EXPECT_EQ(m.state, onRepos ? stateRepoSelect : stateTeamSelect);
        }
    }
}

// Thirty teams at 24 rows give an 18-row window, so fifteen downs leave the offset at 0.
TEST(WizardModel, ASmallerTerminalRefitsTheWindowOnlyOnTheNextMove) {
    WizardModel m = apply(inState(stateLoadingTeams), teamsLoadedMsg{teams(30)});
    m = apply(m, tui::WindowSizeMsg{80, 24});
    for (int i = 0; i < 15; ++i) m = press(m, {"down"});
    EXPECT_EQ(m.teamScrollOffset, 0);  // 18 rows fit

    m = apply(m, tui::WindowSizeMsg{80, 10});
    EXPECT_EQ(m.teamCursor, 15);
    EXPECT_EQ(m.teamScrollOffset, 0);  // the cursor lies below the window for now
    // The next move refits the window to the 4 rows of a 10-row terminal: the cursor moves to 16
    // and the offset becomes 16-4+1 = 13.
    m = press(m, {"down"});
    EXPECT_EQ(m.teamCursor, 16);
    EXPECT_EQ(m.teamScrollOffset, 13);  // 4 rows: the cursor is the last
}

// Each press starts from the same m; the string holds one letter per repository, in list order.
TEST(WizardModel, SelectionsDefaultsToggleAllAndNone) {
    WizardModel m =
        apply(inState(stateLoadingRepos),
              reposLoadedMsg{{repo("api"), repo("velho", "libs", true), repo("web", "frontend")}});
    auto selected = [](const WizardModel& w) {
        std::string s;
        for (const auto& e : w.repoList()) s += e.selected ? 'x' : '.';
        return s;
    };
    EXPECT_EQ(selected(m), "x.x");  // everything but the archived one
    // Space flips the row under the cursor: here api goes from selected to unselected.
    EXPECT_EQ(selected(press(m, {" "})), "..x");
    EXPECT_EQ(selected(press(m, {"down", " "})), "xxx");
    EXPECT_EQ(selected(press(m, {"down", " ", " "})), "x.x");
    EXPECT_EQ(selected(press(m, {"a"})), "xxx");  // archived ones too
    EXPECT_EQ(selected(press(m, {"A"})), "...");
    EXPECT_EQ(selected(press(m, {"A", "down", "down", " "})), "..x");
    EXPECT_EQ(selected(m), "x.x") << "an update never changes the list an earlier model holds";

    // A team whose repositories are all archived starts with nothing selected;
    // Enter goes straight to the summary with zero counts and no command.
    WizardModel archived =
        apply(inState(stateLoadingRepos), reposLoadedMsg{{repo("a", "libs", true), repo("b", "misc", true)}});
    // Both repositories are archived, so none starts selected, and Enter with nothing selected
    // skips cloning entirely.
    EXPECT_EQ(selected(archived), "..");
    auto step = archived.Update(key("enter"));
    EXPECT_EQ(step.model.state, stateDone);
    EXPECT_EQ(step.model.result, WizardResult{});
    EXPECT_TRUE(step.cmd.Empty());

    // A team without repositories: space has nothing to flip; Enter ends likewise.
    WizardModel empty = apply(inState(stateLoadingRepos), reposLoadedMsg{});
    EXPECT_EQ(empty.state, stateRepoSelect);
    EXPECT_TRUE(press(empty, {" ", "a", "down", "up"}).repoList().empty());
    step = empty.Update(key("enter"));
    EXPECT_EQ(step.model.state, stateDone);
    EXPECT_TRUE(step.cmd.Empty());
}

TEST(WizardModel, BackAndAnotherTeamStartsAfreshWithThatTeamsRepositories) {
    WizardModel m = apply(inState(stateLoadingTeams), teamsLoadedMsg{{team("A"), team("B"), team("C")}});
    auto step = m.Update(key("enter"));
    ASSERT_EQ(step.model.state, stateLoadingRepos);
    // The stored query runs only once its command runs, which is when the source records it; the
    // fixture's slug is the team name prefixed with slug-.
    ASSERT_TRUE(runFirst<Cmd::Perform>(step.cmd));
    EXPECT_EQ(asked(step.model).back(), "team-repos orvanta slug-A");

    m = apply(step.model, reposLoadedMsg{repos(12)});
    // At the default five-row window, six downs put the cursor on 6 and the offset on 6-5+1 = 2;
    // space flips repo-06 and A then clears every selection.
    m = press(m, {"down", "down", "down", "down", "down", "down", " ", "A"});
    ASSERT_EQ(m.repoScrollOffset, 2);

    m = press(m, {"b"});
    EXPECT_EQ(m.state, stateTeamSelect);
    EXPECT_EQ(m.repoCursor, 6);  // kept until another team's repositories arrive
    EXPECT_EQ(m.repoList().size(), 12u);

    // Two downs from the kept team cursor 0 land on C.
    m = press(m, {"down", "down"});
    step = m.Update(key("enter"));
    EXPECT_EQ(step.model.state, stateLoadingRepos);
    ASSERT_TRUE(runFirst<Cmd::Perform>(step.cmd));
    EXPECT_EQ(asked(step.model).back(), "team-repos orvanta slug-C");

    // A new load resets the cursor and the offset, and it recomputes the selections from the
    // archived flags instead of carrying them over; the team cursor stays on C.
    m = apply(step.model, reposLoadedMsg{{repo("x"), repo("y", "libs", true)}});
    EXPECT_EQ(m.state, stateRepoSelect);
    EXPECT_EQ(m.repoCursor, 0);
    EXPECT_EQ(m.repoScrollOffset, 0);
    ASSERT_EQ(m.repoList().size(), 2u);
    EXPECT_TRUE(m.repoList()[0].selected);
    EXPECT_FALSE(m.repoList()[1].selected);
    EXPECT_EQ(m.teamCursor, 2);
}

/// A wizard on its repository list with `list` loaded (the archived ones not
/// selected), that runs up to `jobs` clones at once into `base`.
WizardModel selecting(const std::vector<areas::Repo>& list, int jobs = 1, std::string base = "/nao/existe") {
    // The fifth argument caps how many clones run at once. With a single team loaded, the two
    // Enters reach the repository list of team A.
    WizardModel m = NewWizardModel(memorySource(), "orvanta", std::move(base), "maria", jobs);
    m = press(m, {"enter"});
    m = apply(m, teamsLoadedMsg{{team("A")}});
    m = press(m, {"enter"});
    return apply(m, reposLoadedMsg{list});
}

// Each entry's queueStatus value indexes this letter string, so the letters follow the enum's
// order. The tests read them as P for pending, R for running, C for cloned, S for skipped and F
// for failed.
std::string queueStatuses(const WizardModel& w) {
    std::string s;
    for (const auto& e : w.cloneQueue()) s += "PRCSF"[e.status];
    return s;
}

TEST(WizardModel, TheQueueIsOneCommandAndEachCloneIsToldByItsPlace) {
    // Three jobs for a queue of three, since the archived repository stays out of the queue.
    auto step =
        selecting({repo("a"), repo("arquivado", "libs", true), repo("b"), repo("c")}, 3).Update(key("enter"));
    WizardModel m = step.model;
    EXPECT_EQ(m.state, stateCloning);
    EXPECT_EQ(queueStatuses(m), "PPP");  // the archived one was not selected
    ASSERT_EQ(m.cloneRepoList().size(), 3u);
    EXPECT_EQ(m.cloneRepoList()[2].Name, "c");
    Shape s = shape(step.cmd);
    EXPECT_EQ(s.streams, 1) << "one command for the whole queue, whatever the jobs";
    EXPECT_EQ(s.performs, 1);
    EXPECT_EQ(s.zeroDelayTimers, 1);

    // The news comes in whatever order the clones run in; news of a clone that
    // has already ended, or that is not in the queue, changes nothing.
    struct News {
        Msg msg;
        const char* statuses;
        int done;
        wizardState state;
    } news[] = {
        {cloneStartedMsg{1}, "PRP", 0, stateCloning},
        {cloneStartedMsg{0}, "RRP", 0, stateCloning},
        {cloneResultMsg{1}, "RCP", 1, stateCloning},
        {cloneStartedMsg{1}, "RCP", 1, stateCloning},
        {cloneResultMsg{1, true}, "RCP", 1, stateCloning},
        {cloneResultMsg{3}, "RCP", 1, stateCloning},
        {cloneStartedMsg{2}, "RCR", 1, stateCloning},
        {cloneResultMsg{0, false, support::Error("fatal: sem acesso\n\x1b[31mvermelho")}, "FCR", 2,
         stateCloning},
        {cloneResultMsg{2, true}, "FCS", 3, stateDone},
        {clonesOverMsg{}, "FCS", 3, stateDone},
    };
    // Each message is applied to the model left by the one before it, so the table reads as one
    // history.
    for (const auto& n : news) {
        SCOPED_TRACE(n.statuses);
        step = m.Update(n.msg);
        EXPECT_EQ(queueStatuses(step.model), n.statuses);
        EXPECT_EQ(step.model.cloneDone, n.done);
        // cloneDone stays equal to the sum of the three result counters after every message,
        // including the ones that are ignored.
        EXPECT_EQ(step.model.cloneDone,
                  step.model.result.Cloned + step.model.result.Skipped + step.model.result.Failed);
        EXPECT_EQ(step.model.state, n.state);
        EXPECT_TRUE(step.cmd.Empty()) << "the running chain keeps the spinner going";
        EXPECT_EQ(step.model.cloneRepos, m.cloneRepos) << "the queue's repositories are never copied";
        m = step.model;
    }
    // The fields are Cloned, Skipped and Failed: b cloned, c skipped and a failed.
    EXPECT_EQ(m.result, (WizardResult{1, 1, 1}));
    // git's lines are kept, its escape sequences are not.
    EXPECT_EQ(m.cloneQueue()[0].errMsg, "fatal: sem acesso\nvermelho");
    EXPECT_EQ(m.cloneQueue()[1].errMsg, "");

    // Should the command end with clones untold, the summary comes all the same.
    m = apply(selecting({repo("a"), repo("b")}).Update(key("enter")).model, cloneResultMsg{0});
    EXPECT_EQ(apply(m, clonesOverMsg{}).state, stateDone);
}

TEST(WizardModel, TheCloneCommandRunsTheQueueWithWhatItTookWhenMade) {
    testkit::TempDir base;
    fs::create_directories(base.path() / "orvanta" / "backend" / "api");
    fs::create_directories(base.path() / "orvanta" / "frontend");
    std::ofstream(base.path() / "orvanta" / "frontend" / "web") << "um arquivo";
    // Already on disk, refused before git, on disk: none of them runs git, and a
    // failure never stops the queue.
    Cmd cmd;
    // The step lives inside a block, so the command is run after the step that made it is gone; m
    // is a copy of the model, used for the names and for replaying the posted messages.
    WizardModel m;
    {
        auto step =
            selecting({repo("api"), repo("../fora"), repo("web", "frontend")}, 2, base.path().string())
                .Update(key("enter"));
        cmd = std::move(step.cmd);
        m = step.model;
    }
    // The whole queue runs here on the test thread: 3 starts, 3 results and the closing
    // clonesOverMsg make the 7 messages.
    std::vector<Msg> posted = runStream(cmd);
    ASSERT_EQ(posted.size(), 7u);
    EXPECT_TRUE(std::holds_alternative<clonesOverMsg>(posted.back()));
    // Each clone's start comes before its end.
    std::map<std::size_t, std::string> told;
    for (const Msg& msg : posted) {
        if (const auto* started = std::get_if<cloneStartedMsg>(&msg)) told[started->index] += "S";
        if (const auto* ended = std::get_if<cloneResultMsg>(&msg)) {
            told[ended->index] += "E";
            EXPECT_EQ(ended->repo.Name, m.cloneRepoList().at(ended->index).Name)
                << "the result names its repository";
        }
    }
    // Each index gets exactly one start and one end, in that order, whatever the order between
    // indices.
    EXPECT_EQ(told, (std::map<std::size_t, std::string>{{0, "SE"}, {1, "SE"}, {2, "SE"}}));

    // Replaying the posted messages in order drives the model to the summary.
    for (const Msg& msg : posted) m = apply(m, msg);
    EXPECT_EQ(m.state, stateDone);
    EXPECT_EQ(queueStatuses(m), "SFS");
    // api already exists as a directory and web as a file, so both count as skipped; ../fora is
    // refused by its name.
    EXPECT_EQ(m.result, (WizardResult{0, 2, 1}));
    EXPECT_EQ(m.cloneQueue()[1].errMsg,
              "nome de repositório inválido: \"../fora\" não é um nome de pasta simples");
    // The refused name creates nothing beside the organisation folder.
    EXPECT_FALSE(fs::exists(base.path() / "orvanta" / "fora"));
}

TEST(WizardModel, FailuresEndOnTheErrorScreenWithTheirWholeText) {
    const std::string text = "nenhum time retornado pela API.\n\nPossível causa: token sem permissão";
    for (wizardState from : {stateLoadingTeams, stateLoadingRepos}) {
        auto step = inState(from).Update(support::Error(text));
        EXPECT_EQ(step.model.state, stateError);
        EXPECT_EQ(step.model.errMsg, text);
        EXPECT_TRUE(step.cmd.Empty());
    }
    // A command that failed with an exception reaches the model as a CommandFailure, whose text
    // becomes the error message.
    auto step = inState(stateLoadingTeams).Update(tui::CommandFailure{"bad_alloc"});
    EXPECT_EQ(step.model.state, stateError);
    EXPECT_EQ(step.model.errMsg, "bad_alloc");
    // Leaving from there reports nothing to the caller.
    step = step.model.Update(key("q"));
    EXPECT_TRUE(shape(step.cmd).quit);
    // The error state is not a wait, so quitting from it leaves Canceled false and the counters at
    // zero.
    EXPECT_EQ(step.model.result, WizardResult{});
}

TEST(WizardModel, SpinnerDropsTheTicksOfAnOlderChain) {
    // Runs the first timer in the command and returns the tick it posts; when there is none, the
    // failed expectation is recorded and a default tick is returned.
    auto tickOf = [](Cmd& cmd) -> tui::SpinnerTickMsg {
        auto msg = runFirst<Cmd::Timer>(cmd);
        EXPECT_TRUE(msg);
        return msg ? std::get<tui::SpinnerTickMsg>(*msg) : tui::SpinnerTickMsg{};
    };
    WizardModel m = fresh();
    auto step = m.Update(key("enter"));
    auto first = tickOf(step.cmd);
    // The immediate tick advances the frame and schedules the next tick of the same chain.
    step = step.model.Update(first);
    EXPECT_EQ(step.model.cloneSpinner.Frame(), 1u);
    auto chainA = tickOf(step.cmd);  // the team load's chain, due in 100 ms
    ASSERT_EQ(std::get<Cmd::Timer>(step.cmd.Get()).delay.count(), 100);

    // The repository load starts a second chain while the first still runs.
    m = apply(step.model, teamsLoadedMsg{{team("A")}});
    step = m.Update(key("enter"));
    // Enter on the team list starts a fresh chain with its own immediate tick, while chainA's tick
    // is still outstanding.
    auto restart = tickOf(step.cmd);
    step = step.model.Update(restart);
    EXPECT_EQ(step.model.cloneSpinner.Frame(), 2u);
    auto chainB = tickOf(step.cmd);

    m = step.model;
    step = m.Update(chainA);  // stale: dropped, nothing scheduled
    EXPECT_EQ(step.model.cloneSpinner.Frame(), 2u);
    EXPECT_TRUE(step.cmd.Empty());
    step = m.Update(chainB);
    EXPECT_EQ(step.model.cloneSpinner.Frame(), 3u);
    EXPECT_EQ(shape(step.cmd).timers, 1);
    // Ticks keep coming in every state, drawn or not.
    step = apply(step.model, reposLoadedMsg{}).Update(tickOf(step.cmd));
    EXPECT_EQ(step.model.cloneSpinner.Frame(), 4u);
}

TEST(WizardModel, ASpinnerTickCopiesNoList) {
    WizardModel m = inState(stateCloning);
    // The lists are shared pointers, so equality here means the tick produced no copy of them.
    auto step = m.Update(tui::SpinnerTickMsg{m.cloneSpinner.Id(), 0});
    EXPECT_NE(step.model.cloneSpinner.Frame(), m.cloneSpinner.Frame());
    EXPECT_EQ(step.model.teams, m.teams);
    EXPECT_EQ(step.model.repos, m.repos);
    EXPECT_EQ(step.model.cloneRepos, m.cloneRepos);
    EXPECT_EQ(step.model.cloneList, m.cloneList);
    // Cursor moves do not copy the lists either.
    WizardModel r = inState(stateRepoSelect);
    EXPECT_EQ(press(r, {"down", "up", "b"}).repos, r.repos);
}

/// The queries run by the commands after the model that made them is gone, with
/// what they took when made; each answer, or failure, is the message itself.
TEST(WizardModel, LoadCommandsTakeWhatTheyNeedWhenMade) {
    auto source = memorySource();
    // The answers are set before the commands are made; the source is shared, so the later changes
    // reach the commands too.
    source->teams = std::vector<github::Team>{team("Plataforma", 3)};
    source->teamRepos["plataforma"] =
        std::vector<areas::Repo>{repo("pagamentos-api"), repo("lib-antiga", "libs", true)};

    Cmd loadTeams, loadRepos;
    {
        WizardModel m = NewWizardModel(source, "orvanta", "/base", "maria");
        // Both commands are made and then the org is changed and the model destroyed; the asked
        // log below still reads orvanta, because each command kept the org it had when made.
        loadTeams = m.loadTeams();
        loadRepos = m.loadRepos("plataforma");
        m.org = "outra";
    }
    EXPECT_TRUE(source->Asked().empty()) << "nothing is asked before the commands run";
    auto teamsMsg = runFirst<Cmd::Perform>(loadTeams);
    ASSERT_TRUE(teamsMsg);
    ASSERT_TRUE(std::holds_alternative<teamsLoadedMsg>(*teamsMsg));
    ASSERT_EQ(std::get<teamsLoadedMsg>(*teamsMsg).teams.size(), 1u);
    EXPECT_EQ(std::get<teamsLoadedMsg>(*teamsMsg).teams[0].Slug, "slug-Plataforma");

    auto reposMsg = runFirst<Cmd::Perform>(loadRepos);
    ASSERT_TRUE(reposMsg);
    ASSERT_TRUE(std::holds_alternative<reposLoadedMsg>(*reposMsg));
    const auto& got = std::get<reposLoadedMsg>(*reposMsg).repos;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Name, "pagamentos-api");
    EXPECT_TRUE(got[1].Archived);
    EXPECT_EQ(source->Asked(), (std::vector<std::string>{"teams orvanta", "team-repos orvanta plataforma"}));

    // A failed query is the message itself, its text untouched.
    source->teams = support::Fail("nenhum time retornado pela API.\n\nPossível causa: token sem permissão");
    source->teamRepos["plataforma"] = support::Fail("erro ao listar repositórios do time");
    // Running the same commands a second time asks the source again, so each now returns the new
    // failure.
    for (Cmd* load : {&loadTeams, &loadRepos}) {
        auto failed = runFirst<Cmd::Perform>(*load);
        ASSERT_TRUE(failed);
        ASSERT_TRUE(std::holds_alternative<support::Error>(*failed));
        EXPECT_EQ(std::get<support::Error>(*failed).Message(),
                  load == &loadTeams
                      ? "nenhum time retornado pela API.\n\nPossível causa: token sem permissão"
                      : "erro ao listar repositórios do time");
    }
}

/// A query waiting out GitHub's rate limit says so on the loading line, and the
/// line is the loading text again once the wait is over.
TEST(WizardModel, TheLoadingLineTellsARateLimitWait) {
    testkit::FakeGitHub gh;
    auto teams = gh.PagesHandler(
        "/user/teams", {testkit::FakeGitHub::TeamsJSON({{1, "Plataforma", "plataforma", "Orvanta", "", 3}})});
    // The first request is refused with a 429 and a Retry-After of 9 seconds; every later one is
    // answered from the pages handler.
    int refusals = 0;
    gh.Route("/user/teams", [&](const testkit::FakeRequest& req) {
        if (refusals++ > 0) return teams(req);
        return testkit::FakeResponse{.status = 429,
                                     .body = testkit::FakeGitHub::ErrorBody("secondary rate limit"),
                                     .headers = {{"Retry-After", "9"}}};
    });
    // limitWait runs during the client's wait, before the query returns; it draws the model's view
    // through this pointer, which is set once the model exists.
    const WizardModel* shown = nullptr;
    std::string during;
    auto client = std::make_shared<github::Client>(github::NewClient(
        "token", {.apiRoot = gh.URL(), .limitWait = [&](std::chrono::seconds) { during = shown->View(); }}));
    WizardModel m = NewWizardModel(client, "orvanta", "/base", "maria");
    // The state is forced so that View draws the loading line while the query is waiting.
    m.state = stateLoadingTeams;
    shown = &m;
    Cmd load = m.loadTeams();
    auto msg = runFirst<Cmd::Perform>(load);
    ASSERT_TRUE(msg);
    ASSERT_TRUE(std::holds_alternative<teamsLoadedMsg>(*msg));
    EXPECT_NE(during.find("Limite de requisições do GitHub atingido; nova tentativa em 9s (1 de 2)"),
              std::string::npos)
        << during;
    EXPECT_EQ(during.find("Carregando seus times..."), std::string::npos) << during;
    // Once the query has returned, the same model draws the plain loading text again and no longer
    // mentions the limit.
    EXPECT_NE(m.View().find("Carregando seus times..."), std::string::npos);
    EXPECT_EQ(m.View().find("Limite"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::ui
