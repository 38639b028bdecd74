// The wizard's screens as golden text (colour off), the styled pieces that
// matter, and frames read back from a terminal emulator.
#include <gtest/gtest.h>

#include "testkit/keys.hpp"
#include "testkit/pty.hpp"
#include "tui/renderer.hpp"
#include "tui/style.hpp"
#include "ui/wizard.hpp"
#include "ui/wizard_fixture.hpp"

namespace orvanta::ui {
namespace {

using fixture::memorySource;
using fixture::repo;
using fixture::team;

using tui::ColorProfile;

/// One repository of the clone queue and where it stands.
struct queued {
    // Pairs a repository with a status and failure text, which model() splits into the parallel
    // queue lists.
    areas::Repo repo;
    queueStatus status = queueStatusPending;
    std::string errMsg;
};

/// A wizard in `state` with the given lists; fields set directly, as a plain value allows.
WizardModel model(wizardState state, std::vector<github::Team> teams = {team("Plataforma")},
                  std::vector<repoEntry> repos = {}, const std::vector<queued>& queue = {}) {
    // Builds the wizard through NewWizardModel and then overwrites its state and lists; index i of
    // cloneRepos and of cloneList describes the same repository.
    WizardModel m = NewWizardModel(memorySource(), "orvanta", "/base", "maria");
    m.state = state;
    m.teams = std::make_shared<const std::vector<github::Team>>(std::move(teams));
    m.repos = std::make_shared<const std::vector<repoEntry>>(std::move(repos));
    auto cloneRepos = std::make_shared<std::vector<areas::Repo>>();
    auto cloneList = std::make_shared<std::vector<cloneEntry>>();
    for (const auto& q : queue) {
        cloneRepos->push_back(q.repo);
        cloneList->push_back({q.status, q.errMsg});
    }
    m.cloneRepos = std::move(cloneRepos);
    m.cloneList = std::move(cloneList);
    return m;
}

// Colour is turned off both before and after each test, so golden strings carry no escape codes
// and a test that switches to TrueColor cannot leak into the next one.
class WizardScreens : public ::testing::Test {
protected:
    void SetUp() override { tui::SetColorProfile(ColorProfile::None); }
    void TearDown() override { tui::SetColorProfile(ColorProfile::None); }
};

// Banner rows are 60 columns wide: 6 spaces, the 24 characters of the title and 30 spaces, or 6,
// 16 and 38 for the summary banner.
const std::string blank60(60, ' ');

TEST_F(WizardScreens, Welcome) {
    EXPECT_EQ(model(stateWelcome).View(), "\n" + blank60 + "\n      Orvanta  Developer Setup" +
                                              std::string(30, ' ') + "\n" + blank60 +
                                              "\n\n"
                                              "  Olá, maria! ✓ Autenticado\n\n"
                                              "  Este wizard vai guiar você por:\n\n"
                                              "    1. Selecionar seu time\n"
                                              "    2. Escolher os repositórios\n"
                                              "    3. Clonar tudo na pasta certa\n\n"
                                              "  Pressione Enter para começar  •  q para sair\n");
}

TEST_F(WizardScreens, LoadingShowsTheSpinnersFrame) {
    // An untouched spinner shows its first frame; one tick with the current id moves it to the
    // next.
    EXPECT_EQ(model(stateLoadingTeams).View(), "\n  ⣾  Carregando seus times...\n");
    WizardModel m = model(stateLoadingRepos);
    m = m.Update(tui::SpinnerTickMsg{m.cloneSpinner.Id(), 0}).model;
    EXPECT_EQ(m.View(), "\n  ⣽  Carregando repositórios do time...\n");
}

TEST_F(WizardScreens, TeamList) {
    // Mobile is built with neither a count nor a description, so it gets a bare row.
    WizardModel m = model(stateTeamSelect, {team("Plataforma", 12, "Time de plataforma"), team("Mobile"),
                                            team("Dados", 3, "Pipelines")});
    EXPECT_EQ(m.View(),
              "\n"
              "Passo 1 / 2  —  Selecione seu time\n\n"
              " ▶  Plataforma  12 repos\n"
              "    Time de plataforma\n"
              "    Mobile\n"
              "    Dados  3 repos\n"
              "    Pipelines\n"
              "\n"
              "  ↑/↓ navegar  •  Enter selecionar  •  q sair\n");
    m.teamCursor = 1;  // a cursor row without count or description takes one line
    EXPECT_NE(m.View().find(" ▶  Mobile\n    Dados"), std::string::npos) << m.View();
}

TEST_F(WizardScreens, ListWindowsShowTheirCountsAboveAndBelow) {
    std::vector<github::Team> teams;
    std::vector<repoEntry> repos;
    for (int i = 0; i < 20; ++i) {
        teams.push_back(team(fmt::format("time-{:02}", i)));
        repos.push_back({repo(fmt::format("repo-{:02}", i)), i % 2 == 0});
    }
    // With no size message both windows hold five rows: teams 3 to 7 are shown, with 3 above and
    // 20-8 = 12 below.
    WizardModel m = model(stateTeamSelect, teams, repos);
    m.teamCursor = 4;
    m.teamScrollOffset = 3;
    EXPECT_EQ(m.View(),
              "\n"
              "Passo 1 / 2  —  Selecione seu time\n\n"
              "  ↑ 3 acima\n"
              "    time-03\n"
              " ▶  time-04\n"
              "    time-05\n"
              "    time-06\n"
              "    time-07\n"
              "  ↓ 12 abaixo\n"
              "\n"
              "  ↑/↓ navegar  •  Enter selecionar  •  q sair\n");

    m.state = stateRepoSelect;
    // The step-2 title names the team under teamCursor, hence the reset to 0.
    m.teamCursor = 0;
    // Rows 15 to 19 fill the window, so only the upward indicator is drawn; ten are selected
    // because the even indices are.
    m.repoCursor = 19;
    m.repoScrollOffset = 15;
    EXPECT_EQ(m.View(),
              "\n"
              "Passo 2 / 2  —  time-00\n"
              "  20 repositórios  •  10 selecionado(s)\n\n"
              "  ↑ 15 acima\n"
              "     [ ] repo-15 [backend]\n"
              "     [✓] repo-16 [backend]\n"
              "     [ ] repo-17 [backend]\n"
              "     [✓] repo-18 [backend]\n"
              " ▶  [ ] repo-19 [backend]\n"
              "\n"
              "  ↑/↓ navegar  •  espaço toggle  •  a todos  •  A nenhum  •  Enter clonar  •  ← voltar\n");
}

TEST_F(WizardScreens, RepositoryListMarksAndArchivedRows) {
    WizardModel m = model(stateRepoSelect, {team("Plataforma")},
                          {{repo("api-pagamentos"), true},
                           {repo("web-portal", "frontend"), false},
                           {repo("lib-antiga", "libs", true), false},
                           {repo("app-velho", "mobile", true), true}});
    const std::string hint =
        "\n  ↑/↓ navegar  •  espaço toggle  •  a todos  •  A nenhum  •  Enter clonar  •  ← voltar\n";
    // The selected count includes archived repositories that are selected, such as app-velho here.
    EXPECT_EQ(m.View(),
              "\n"
              "Passo 2 / 2  —  Plataforma\n"
              "  4 repositórios  •  2 selecionado(s)\n\n"
              " ▶  [✓] api-pagamentos [backend]\n"
              "     [ ] web-portal [frontend]\n"
              "     [ ] lib-antiga [arquivado] [libs]\n"
              "     [✓] app-velho [arquivado] [mobile]\n" +
                  hint);
    m.repoCursor = 2;
    EXPECT_NE(m.View().find("     [✓] api-pagamentos [backend]\n"
                            "     [ ] web-portal [frontend]\n"
                            " ▶  [ ] lib-antiga [arquivado] [libs]\n"),
              std::string::npos)
        << m.View();

    // An empty repository list still draws the title, the zero counts and the hint.
    WizardModel empty = model(stateRepoSelect);
    EXPECT_EQ(empty.View(), "\nPasso 2 / 2  —  Plataforma\n  0 repositórios  •  0 selecionado(s)\n\n" + hint);
}

// One entry for each of the five statuses, in the order the progress screen lists them.
std::vector<queued> mixedQueue() {
    return {
        {repo("a"), queueStatusCloned, ""},
        {repo("b"), queueStatusSkipped, ""},
        {repo("c"), queueStatusFailed, "fatal: um\n\nfim de linha"},
        {repo("d"), queueStatusCloning, ""},
        {repo("e"), queueStatusPending, ""},
    };
}

TEST_F(WizardScreens, ProgressListsTheWholeQueue) {
    WizardModel m = model(stateCloning, {team("Plataforma")}, {}, mixedQueue());
    // The counter is set by hand: the footer reads it together with the queue size, and the
    // entries' statuses do not feed it.
    m.cloneDone = 3;
    // The failure text is styled whole: padded to its longest line, and only its
    // first line follows the indent.
    EXPECT_EQ(m.View(),
              "\n"
              "Clonando  —  Plataforma\n\n"
              "  ✓ a\n"
              "  = b (já existe)\n"
              "  ✗ c\n"
              "    fatal: um   \n"
              "            \n"
              "fim de linha\n"
              "  ⣾  d\n"
              "  · e\n"
              "\n"
              "  3 / 5\n");
}

TEST_F(WizardScreens, ProgressTurnsASpinnerOnEveryCloneThatRuns) {
    WizardModel m = model(stateCloning, {team("Plataforma")}, {},
                          {{repo("a"), queueStatusCloned, ""},
                           {repo("b"), queueStatusCloning, ""},
                           {repo("c"), queueStatusCloning, ""},
                           {repo("d"), queueStatusPending, ""}});
    // Two running clones with two jobs; after one tick both rows show the same frame.
    m.cloneJobs = 2;
    m.cloneDone = 1;
    m = m.Update(tui::SpinnerTickMsg{m.cloneSpinner.Id(), 0}).model;
    EXPECT_EQ(m.View(),
              "\n"
              "Clonando  —  Plataforma\n\n"
              "  ✓ a\n"
              "  ⣽  b\n"
              "  ⣽  c\n"
              "  · d\n"
              "\n"
              "  1 / 4\n");
}

TEST_F(WizardScreens, SummaryShowsOnlyTheCountsAboveZero) {
    // The summary banner is padded to 60 columns, just like the welcome one.
    const std::string banner =
        "\n" + blank60 + "\n      Setup concluído!" + std::string(38, ' ') + "\n" + blank60 + "\n\n";
    const std::string hint = "\n  Pressione qualquer tecla para sair\n";
    struct Case {
        WizardResult result;
        std::string lines;
    } cases[] = {
        {{0, 0, 0}, ""},
        {{2, 0, 1}, "  ✓ 2 repo(s) clonado(s)\n  ✗ 1 com erro\n"},
        {{0, 3, 0}, "  = 3 já existia(m)\n"},
        {{1, 1, 1}, "  ✓ 1 repo(s) clonado(s)\n  = 1 já existia(m)\n  ✗ 1 com erro\n"},
    };
    for (const auto& c : cases) {
        WizardModel m = model(stateDone);
        m.result = c.result;
        EXPECT_EQ(m.View(), banner + c.lines + hint);
    }
}

TEST_F(WizardScreens, ErrorShowsEveryLineOfTheText) {
    WizardModel m = model(stateError);
    // Each line is indented by two spaces, the empty line included, and leading spaces inside a
    // line are kept.
    m.errMsg = "nenhum time retornado pela API.\n\n  Token clássico:     escopo 'read:org'";
    EXPECT_EQ(m.View(),
              "\n"
              "  Erro\n\n"
              "  nenhum time retornado pela API.\n"
              "  \n"
              "    Token clássico:     escopo 'read:org'\n"
              "\n"
              "  q para sair\n");
}

TEST_F(WizardScreens, FailureTextIsColouredLineByLine) {
    tui::SetColorProfile(ColorProfile::TrueColor);
    WizardModel m = model(stateCloning, {team("Plataforma")}, {}, mixedQueue());
    const std::string dim = "\x1b[38;2;117;117;117m", reset = "\x1b[0m";
    // The colour opens and closes on every line of the failure text, the padding inside it, while
    // only the first line gets the four-space indent.
    EXPECT_NE(m.View().find("\x1b[38;2;255;61;0m✗" + reset + " c\n    " + dim + "fatal: um   " + reset +
                            "\n" + dim + "            " + reset + "\n" + dim + "fim de linha" + reset + "\n"),
              std::string::npos)
        << m.View();

    m.state = stateError;
    m.errMsg = "um\n\ntrês";
    // On the error screen the empty line gets only its indent, with no colour codes.
    EXPECT_NE(m.View().find("  " + dim + "um" + reset + "\n  \n  " + dim + "três" + reset + "\n"),
              std::string::npos)
        << m.View();
}

/// The view drawn by the renderer into an emulated terminal.
std::unique_ptr<testkit::VtScreen> draw(const WizardModel& m, int cols, int rows) {
    // Renders the view as the renderer would frame it for a terminal of that size and feeds the
    // bytes to an emulated screen.
    auto screen = std::make_unique<testkit::VtScreen>(cols, rows);
    tui::Renderer r(true, cols, rows);
    screen->Feed(r.Frame(m.View()));
    return screen;
}

TEST_F(WizardScreens, CursorBarAndArchivedTagInColour) {
    tui::SetColorProfile(ColorProfile::TrueColor);
    WizardModel m = model(stateRepoSelect, {team("Plataforma")},
                          {{repo("api", "backend", true), false},
                           {repo("velho", "libs", true), false},
                           {repo("antigo", "libs", true), true}});
    auto drawn = draw(m, 80, 24);
    const auto& screen = *drawn;
    const testkit::Rgb brand{0xFF, 0x51, 0x00}, white{0xFF, 0xFF, 0xFF}, dim{0x75, 0x75, 0x75},
        green{0x00, 0xC8, 0x53};
    // Row 4: " ▶  [ ] api [arquivado] [backend]" all on the bar, white and bold,
    // the archived word upright; the bar ends with the text.
    ASSERT_EQ(screen.Lines()[4], " ▶  [ ] api [arquivado] [backend]");
    // The row's text spans 33 cells: the prefix of 4, the mark of 4, "api " of 4, the tag of 12
    // and the area of 9.
    for (int col = 0; col < 33; ++col) {
        SCOPED_TRACE(col);
        auto cell = screen.CellAt(4, col);
        EXPECT_EQ(cell.bg, brand);
        if (cell.text != " ") {
            EXPECT_EQ(cell.fg, white);
            EXPECT_TRUE(cell.bold);
            EXPECT_FALSE(cell.italic);
        }
    }
    EXPECT_EQ(screen.CellAt(4, 33).bg, std::nullopt);

    // Row 5: "     [ ] velho [arquivado] [libs]": a dim upright name, an italic dim tag.
    ASSERT_EQ(screen.Lines()[5], "     [ ] velho [arquivado] [libs]");
    // Column 9 is the name's first letter, 16 falls inside [arquivado] and 27 is the opening
    // bracket of [libs].
    auto name = screen.CellAt(5, 9), tag = screen.CellAt(5, 16), area = screen.CellAt(5, 27);
    EXPECT_EQ(name.fg, dim);
    EXPECT_FALSE(name.italic);
    EXPECT_EQ(tag.fg, dim);
    EXPECT_TRUE(tag.italic);
    EXPECT_EQ(area.fg, dim);
    EXPECT_FALSE(area.italic);
    EXPECT_EQ(screen.CellAt(5, 5).fg, (testkit::Rgb{0x42, 0x42, 0x42}));  // the unselected mark
    EXPECT_EQ(screen.CellAt(5, 0).bg, std::nullopt);

    // Row 6: a selected archived repository's name is green and bold.
    auto selected = screen.CellAt(6, 9);
    EXPECT_EQ(selected.text, "a");
    EXPECT_EQ(selected.fg, green);
    EXPECT_TRUE(selected.bold);
    // Column 6 is the middle cell of the [✓] mark.
    EXPECT_EQ(screen.CellAt(6, 6).fg, green);  // the ✓ of the mark
}

TEST_F(WizardScreens, TeamsWithDescriptionsKeepTheHighlightedTeamOnScreen) {
    // Thirty teams of two lines each on 80x24: the window holds nine of them, not 18.
    std::vector<github::Team> teams;
    for (int i = 0; i < 30; ++i) teams.push_back(team(fmt::format("time-{:02}", i), 0, "descrição"));
    // At 24 rows the window is 18 rows deep, and with two lines per team it fits nine of them:
    // 30-9 = 21 are below it.
    WizardModel m = model(stateTeamSelect, teams);
    m = m.Update(tui::WindowSizeMsg{80, 24}).model;
    auto lines = draw(m, 80, 24)->Lines();
    EXPECT_EQ(lines[0], "Passo 1 / 2  —  Selecione seu time");
    EXPECT_EQ(lines[2], " ▶  time-00");
    EXPECT_EQ(lines[20], "  ↓ 21 abaixo");
    for (int i = 1; i < 30; ++i) {
        // Each down is checked at once, so every team, as it becomes highlighted, must be drawn
        // along with its description line.
        m = m.Update(testkit::key("down")).model;
        lines = draw(m, 80, 24)->Lines();
        const std::string row = fmt::format(" ▶  time-{:02}", i);
        EXPECT_NE(std::find(lines.begin(), lines.end(), row), lines.end()) << i << "\n" << m.View();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), row)[1], "    descrição") << i;
    }
    // At the end only the upward indicator is shown: the title is back in view.
    EXPECT_EQ(lines[0], "Passo 1 / 2  —  Selecione seu time");
    EXPECT_EQ(lines[2], "  ↑ 21 acima");
    EXPECT_EQ(lines[19], " ▶  time-29");
}

TEST_F(WizardScreens, ATallProgressQueueKeepsItsLastLinesInView) {
    std::vector<queued> queue;
    for (int i = 1; i <= 40; ++i) {
        // Entries 1 to 13 are cloned, 14 is running and 15 to 40 are pending, which matches the 13
        // / 40 footer.
        queueStatus status = i < 14 ? queueStatusCloned : i == 14 ? queueStatusCloning : queueStatusPending;
        queue.push_back({repo(fmt::format("repo-{:02}", i)), status, ""});
    }
    WizardModel m = model(stateCloning, {team("Plataforma")}, {}, queue);
    m.cloneDone = 13;
    // With 46 lines of screen for 30 rows, the top 16 scroll off: 3 header lines plus repo-01 to
    // repo-13.
    auto lines = draw(m, 80, 30)->Lines();
    ASSERT_EQ(lines.size(), 30u);
    // The screen's 46 lines, the empty one after its last line break included:
    // the title and the first entries went over the top; the footer and the last
    // entries stay in view.
    EXPECT_EQ(lines.front(), "  ⣾  repo-14");
    EXPECT_EQ(lines[1], "  · repo-15");
    EXPECT_EQ(lines[26], "  · repo-40");
    EXPECT_EQ(lines[27], "");
    EXPECT_EQ(lines[28], "  13 / 40");
    EXPECT_EQ(lines[29], "");
}

TEST_F(WizardScreens, AScrolledRepositoryListLosesItsTopLines) {
    std::vector<repoEntry> repos;
    for (int i = 0; i < 30; ++i) repos.push_back({repo(fmt::format("repo-{:02}", i)), true});
    WizardModel m = model(stateRepoSelect, {team("Plataforma")}, repos);
    m = m.Update(tui::WindowSizeMsg{80, 24}).model;
    // At 24 rows the repository window holds 17 rows, so twenty downs put the cursor on 20 and the
    // offset on 20-17+1 = 4.
    for (int i = 0; i < 20; ++i) m = m.Update(testkit::key("down")).model;
    ASSERT_EQ(m.repoScrollOffset, 4);  // 17 rows, both indicators

    const std::string view = m.View();
    // 25 line breaks make 26 lines, counting the empty one after the last break, against 24 rows.
    EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 25);
    auto lines = draw(m, 100, 24)->Lines();
    // With the empty line after the last line break, the screen is two lines
    // taller than the terminal: the leading empty line and the title go.
    EXPECT_EQ(lines[0], "  30 repositórios  •  30 selecionado(s)");
    EXPECT_EQ(lines[2], "  ↑ 4 acima");
    EXPECT_EQ(lines[3], "     [✓] repo-04 [backend]");
    EXPECT_EQ(lines[19], " ▶  [✓] repo-20 [backend]");
    EXPECT_EQ(lines[20], "  ↓ 9 abaixo");
    EXPECT_EQ(lines[22],
              "  ↑/↓ navegar  •  espaço toggle  •  a todos  •  A nenhum  •  Enter clonar  •  ← voltar");
    EXPECT_EQ(lines[23], "");
}

TEST_F(WizardScreens, ASpinnerFrameRewritesOnlyTheSpinnersLine) {
    tui::SetColorProfile(ColorProfile::TrueColor);
    WizardModel m = model(stateCloning, {team("Plataforma")}, {}, mixedQueue());
    testkit::VtScreen screen(80, 24);
    tui::Renderer r(true, 80, 24);
    // The same renderer draws both frames, so the second frame is written as a difference against
    // the first.
    screen.Feed(r.Frame(m.View()));
    const auto before = screen.Lines();

    m = m.Update(tui::SpinnerTickMsg{m.cloneSpinner.Id(), 0}).model;
    const std::string bytes = r.Frame(m.View());
    screen.Feed(bytes);
    const auto after = screen.Lines();
    for (std::size_t row = 0; row < after.size(); ++row) {
        // Row 9 is d's line: the empty line, the title, another empty line, a to c and the three
        // lines of c's failure text come before it.
        if (row == 9) continue;
        EXPECT_EQ(after[row], before[row]) << row;
    }
    EXPECT_EQ(before[9], "  ⣾  d");
    EXPECT_EQ(after[9], "  ⣽  d");
    EXPECT_EQ(bytes.find("Clonando"), std::string::npos);
    EXPECT_EQ(bytes.find("fim de linha"), std::string::npos);
    EXPECT_LT(bytes.size(), 120u) << "one line and two cursor moves";
}

}  // namespace
}  // namespace orvanta::ui
