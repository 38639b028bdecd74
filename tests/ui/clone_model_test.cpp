/*
 * Tests the repository selector. NewCloneModel builds an ordered list of areas and a flat list of
 * headings and repositories from a grouping; Update takes a key or window-size message and returns
 * the next model with a command; View draws the screen; and RunCloneSelector runs the whole thing
 * on a terminal descriptor. The press helper feeds key words through Update one at a time,
 * carrying each returned model forward and noting whether an End command came back. Views are
 * checked as plain text under ColorProfile None, or passed through a Renderer into a VtScreen
 * emulator to read cells, colours and scrolling. The fixture tests drive the real selector on a
 * pseudo-terminal from another thread.
 */
#include "ui/clone_model.hpp"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "testkit/keys.hpp"
#include "testkit/pty.hpp"
#include "tui/renderer.hpp"
#include "tui/style.hpp"

namespace orvanta::ui {
namespace {

using namespace std::chrono_literals;
using areas::Repo;
using Grouping = std::map<std::string, std::vector<Repo>>;

// Only the name, description and archived flag are set; by default there is no description and the
// repository is not archived.
Repo repo(std::string name, std::string description = "", bool archived = false) {
    Repo r;
    r.Name = std::move(name);
    r.Description = std::move(description);
    r.Archived = archived;
    return r;
}

// Lines: 0 BACKEND, 1 api, 2 worker, 3 legado, 4 INFRA, 5 k8s, 6 terraform.
Grouping twoAreas() {
    // Two real areas are mixed with keys the model drops: an empty area ("misc"), a differently
    // cased area name ("Infra") and an unknown one ("outra").
    return {
        {"infra", {repo("k8s"), repo("terraform")}},
        {"backend", {repo("api", "Pagamentos"), repo("worker"), repo("legado", "", true)}},
        {"misc", {}},                // empty: left out
        {"Infra", {repo("fora")}},   // not an area name: left out
        {"outra", {repo("longe")}},  // neither
    };
}

// Splits a key script on whitespace into key names. Because a blank cannot appear in a
// whitespace-split script, the word "space" is turned into a literal blank.
std::vector<std::string> words(const std::string& keys) {
    std::vector<std::string> out;
    std::istringstream in(keys);
    for (std::string w; in >> w;) out.push_back(w == "space" ? " " : w);
    return out;
}

// What press returns: the final model and whether the last key ended the program.
struct Pressed {
    CloneModel model;
    bool ended = false;
};

/// Presses the keys in turn; a key after the end is a test mistake.
Pressed press(CloneModel m, const std::string& keys) {
    Pressed p;
    for (const auto& k : words(keys)) {
        // A key pressed after an End command fails the test, and the message names the script.
        EXPECT_FALSE(p.ended) << "key after the end: " << keys;
        auto step = m.Update(testkit::key(k));
        // A step ends when its command holds the End alternative. Otherwise the command must be
        // empty, so no key in these scripts may produce any other command.
        p.ended = std::holds_alternative<tui::Cmd<CloneModel::Msg>::End>(step.cmd.Get());
        EXPECT_TRUE(p.ended || step.cmd.Empty()) << k;
        // Update returns the next model by value; replacing m means each key sees the state left
        // by the key before it.
        m = std::move(step.model);
    }
    p.model = std::move(m);
    return p;
}

// Joins names with commas in the given order, which is the format the tables use for the expected
// selection.
std::string names(const std::vector<Repo>& repos) {
    std::string out;
    for (const auto& r : repos) out += (out.empty() ? "" : ",") + r.Name;
    return out;
}

TEST(CloneModel, BuildsTheAreasInTheFixedOrderLeavingOutUnknownAndEmptyOnes) {
    CloneModel m = NewCloneModel(twoAreas());
    // Only "backend" and "infra" remain: "misc" is empty, and "Infra" and "outra" are not area
    // names.
    EXPECT_EQ(m.areas, (std::vector<std::string>{"backend", "infra"}));
    EXPECT_EQ(m.items->size(), 2u);
    // The first field marks a heading. Heading entries carry index 0, and repository entries carry
    // their position in the area's list, so seven entries cover two headings and five
    // repositories.
    const std::vector<flatEntry> want = {
        {true, "backend", 0}, {false, "backend", 0}, {false, "backend", 1}, {false, "backend", 2},
        {true, "infra", 0},   {false, "infra", 0},   {false, "infra", 1},
    };
    // flatList and items are pointer-like and are dereferenced to reach the built data.
    EXPECT_EQ(*m.flatList, want);
    EXPECT_EQ(m.cursor, 0);
    // Repositories keep their input order within an area, archived ones included.
    EXPECT_EQ(m.items->at("backend")[2].repo.Name, "legado");
    EXPECT_FALSE(m.done || m.canceled);

    // With two repositories under frontend, the infra heading is entry 3: the frontend heading,
    // web and portal come first.
    CloneModel fi = NewCloneModel({{"infra", {repo("k8s")}}, {"frontend", {repo("web"), repo("portal")}}});
    EXPECT_EQ(fi.areas, (std::vector<std::string>{"frontend", "infra"}));
    ASSERT_EQ(fi.flatList->size(), 5u);
    EXPECT_EQ((*fi.flatList)[3], (flatEntry{true, "infra", 0}));
}

TEST(CloneModel, KeysMoveTickAndEnd) {
    struct Case {
        const char* keys;
        int cursor;
        const char* selected;  // SelectedRepos, by name
        const char* end;       // "", "done" or "canceled"
    };
    // Entry numbers follow the line map of twoAreas. The cursor jumps from api (1) to entry 0 only
    // at the top; going down from legado (3) lands on k8s (5), skipping heading 4; and terraform
    // (6) is the floor.
    const Case cases[] = {
        // The cursor rests on the first heading only, skips the others both ways, never wraps.
        {"", 0, "", ""},
        {"up", 0, "", ""},
        {"down", 1, "", ""},
        {"down up", 0, "", ""},
        {"j j j", 3, "", ""},
        {"down down down down", 5, "", ""},  // last of BACKEND to first of INFRA
        {"down down down down up", 3, "", ""},
        {"j j j j k", 3, "", ""},
        {"down down down down down down down down", 6, "", ""},
        {"down down down down down up up up", 2, "", ""},
        // Space flips a repository and does nothing on a heading.
        {"space", 0, "", ""},
        {"down space", 1, "api", ""},
        {"down space space", 1, "", ""},
        {"down down down space", 3, "legado", ""},
        // "a" ticks the area under the cursor, heading or repository, and never unticks.
        {"a", 0, "api,worker,legado", ""},
        {"a a", 0, "api,worker,legado", ""},
        {"down down space a", 2, "api,worker,legado", ""},
        {"down down down down a", 5, "k8s,terraform", ""},
        {"A", 0, "api,worker,legado,k8s,terraform", ""},
        {"down space A A", 1, "api,worker,legado,k8s,terraform", ""},
        {"A down space", 1, "worker,legado,k8s,terraform", ""},
        // Area order, not ticking order.
        {"down down down down down down space up up up up space", 1, "api,terraform", ""},
        // Keys that are no binding, and a pasted "a", change nothing.
        {"x Q alt+a [a] tab", 0, "", ""},
        {"down space enter", 1, "api", "done"},
        {"enter", 0, "", "done"},
        {"a q", 0, "api,worker,legado", "canceled"},
        {"esc", 0, "", "canceled"},
        {"ctrl+c", 0, "", "canceled"},
    };
    // Every case starts from a fresh model, so cases share no state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Pressed p = press(NewCloneModel(twoAreas()), c.keys);
        EXPECT_EQ(p.model.cursor, c.cursor);
        // SelectedRepos lists repositories in area order, then by position within the area,
        // whatever order they were ticked in, as the "api,terraform" row shows.
        EXPECT_EQ(names(p.model.SelectedRepos()), c.selected);
        const std::string end = c.end;
        EXPECT_EQ(p.model.done, end == "done");
        EXPECT_EQ(p.model.canceled, end == "canceled");
        // ended must agree with exactly one of done or canceled.
        EXPECT_EQ(p.ended, !end.empty());
    }

    // A paste is a key message that matches nothing, even when it holds a bound key.
    auto pasted = NewCloneModel(twoAreas()).Update(testkit::key("[a]"));
    // The paste "[a]" ticks nothing, although "a" alone ticks an area.
    EXPECT_TRUE(pasted.model.SelectedRepos().empty());
    // A window-size message on its own leaves the cursor where it is and returns an empty command.
    auto resized = NewCloneModel(twoAreas()).Update(tui::WindowSizeMsg{100, 40});
    EXPECT_EQ(resized.model.cursor, 0);
    EXPECT_TRUE(resized.cmd.Empty());
}

TEST(CloneModel, AGroupingWithoutRepositoriesSurvivesEveryKey) {
    // Plain view text is compared here, so the shared profile is switched to None first.
    tui::SetColorProfile(tui::ColorProfile::None);
    // Two groupings that produce no entries: one empty, and one whose only keys are both dropped.
    for (const Grouping& g : {Grouping{}, Grouping{{"misc", {}}, {"outra", {repo("x")}}}}) {
        CloneModel m = NewCloneModel(g);
        EXPECT_TRUE(m.flatList->empty());
        // On an empty list, every movement and ticking key leaves the cursor at 0 and nothing
        // selected.
        Pressed p = press(m, "up down k j space a A x");
        EXPECT_EQ(p.model.cursor, 0);
        EXPECT_TRUE(p.model.SelectedRepos().empty());
        // The count line is still drawn when there is nothing to list.
        EXPECT_NE(p.model.View().find("0 selecionado(s)\n"), std::string::npos);
        // Each ending key still ends the program from the same model, with an empty selection.
        for (const char* end : {"enter", "q", "esc", "ctrl+c"}) {
            Pressed e = press(p.model, end);
            EXPECT_TRUE(e.ended) << end;
            EXPECT_TRUE(e.model.SelectedRepos().empty());
        }
    }
}

TEST(CloneModel, ATallListShowsTheWindowAroundTheCursorAndTheCountsBeyondIt) {
    tui::SetColorProfile(tui::ColorProfile::None);
    // Everything fits: the screen is the one drawn before any size was known.
    CloneModel fits = NewCloneModel(twoAreas());
    // Before any size is known, View draws the whole list. The plain twoAreas view is 15 lines
    // plus a final newline, so 16 rows leave it unchanged and 15 rows change it.
    const std::string whole = fits.View();
    EXPECT_EQ(fits.Update(tui::WindowSizeMsg{80, 16}).model.View(), whole);
    EXPECT_NE(fits.Update(tui::WindowSizeMsg{80, 15}).model.View(), whole);

    Grouping big;
    // One area with 100 repositories is far taller than 24 rows.
    for (int i = 0; i < 100; ++i) big["backend"].push_back(repo("svc-" + std::to_string(i)));
    CloneModel m = NewCloneModel(big).Update(tui::WindowSizeMsg{80, 24}).model;
    // The renderer and emulator have the same size as the model, so frames are read the way an
    // 80x24 terminal would show them.
    tui::Renderer r(true, 80, 24);
    testkit::VtScreen screen(80, 24);
    // Every screenful keeps the title, the count and the cursor in view, and fits.
    auto shown = [&](const CloneModel& model, const std::string& cursorRow) {
        const std::string view = model.View();
        // The number of newlines plus one is the number of lines in the view.
        EXPECT_LE(std::count(view.begin(), view.end(), '\n') + 1, 24) << view;
        // Frame turns the view into terminal output, which the emulator applies to its screen.
        screen.Feed(r.Frame(view));
        const auto lines = screen.Lines();
        EXPECT_EQ(lines[0], "   Orvanta — Selecionar Repositórios");
        EXPECT_EQ(lines[4], "0 selecionado(s)");
        EXPECT_NE(std::find(lines.begin(), lines.end(), cursorRow), lines.end()) << screen.Text();
        return lines;
    };
    auto lines = shown(m, "▶ ── BACKEND (100 repos)");
    // With the cursor on the heading, 14 repositories fit and row 22 counts the other 86.
    EXPECT_EQ(lines[22], "  ↓ 86 abaixo");
    for (int i = 0; i < 20; ++i) {
        // After step i the cursor is on svc-i, and every step must keep it on screen.
        m = m.Update(testkit::key("down")).model;
        lines = shown(m, "  ▶  [ ] svc-" + std::to_string(i));
    }
    // Repositories, not the heading, are counted above.
    EXPECT_EQ(lines[6], "  ↑ 5 acima");
    // After 20 downs, svc-5 to svc-19 fill rows 7 to 21 with the cursor on the last of them: 5
    // above + 15 shown + 80 below = 100. The window scrolls only as far as it must.
    EXPECT_EQ(lines[7], "     [ ] svc-5");
    EXPECT_EQ(lines[22], "  ↓ 80 abaixo");
    // Far more downs than there are entries stop at svc-99, which then takes row 22 in place of
    // the "below" count.
    for (int i = 0; i < 200; ++i) m = m.Update(testkit::key("down")).model;
    lines = shown(m, "  ▶  [ ] svc-99");
    EXPECT_EQ(lines[22], "  ▶  [ ] svc-99");
    // Likewise, 200 ups bring the cursor back to the heading at the top.
    for (int i = 0; i < 200; ++i) m = m.Update(testkit::key("up")).model;
    shown(m, "▶ ── BACKEND (100 repos)");
}

// Title, blank line, help line, blank line: the first four lines of every plain view. The title
// carries three blanks of padding on each side.
const std::string kTitleAndHelp =
    "   Orvanta — Selecionar Repositórios   \n"
    "\n"
    "↑/↓ navegar  •  espaço selecionar  •  a selecionar área  •  A selecionar tudo  •  enter confirmar  •  "
    "q cancelar\n"
    "\n";

TEST(CloneModel, PlainViewShowsHeadingsBoxesArchivedMarkAndDescriptions) {
    tui::SetColorProfile(tui::ColorProfile::None);
    CloneModel m = NewCloneModel(twoAreas());
    // The cursor mark "▶" replaces the leading blanks of its row. Headings show the area in
    // capitals with its total count, archived repositories carry "[arquivado]", and a description
    // follows the name after two blanks.
    EXPECT_EQ(m.View(), kTitleAndHelp +
                            "0 selecionado(s)\n"
                            "\n"
                            "\n"
                            "▶ ── BACKEND (3 repos)\n"
                            "     [ ] api  Pagamentos\n"
                            "     [ ] worker\n"
                            "     [ ] legado [arquivado]\n"
                            "\n"
                            "  ── INFRA (2 repos)\n"
                            "     [ ] k8s\n"
                            "     [ ] terraform\n");

    // Ticked, the archived repository keeps its mark; headings count all, not the ticked.
    Pressed p = press(m, "down down down space down space");
    // The cursor now rests on k8s, so the BACKEND heading loses its mark; legado and k8s are
    // ticked.
    EXPECT_EQ(p.model.View(), kTitleAndHelp +
                                  "2 selecionado(s)\n"
                                  "\n"
                                  "\n"
                                  "  ── BACKEND (3 repos)\n"
                                  "     [ ] api  Pagamentos\n"
                                  "     [ ] worker\n"
                                  "     [✓] legado [arquivado]\n"
                                  "\n"
                                  "  ── INFRA (2 repos)\n"
                                  "  ▶  [✓] k8s\n"
                                  "     [ ] terraform\n");
}

TEST(CloneModel, ColouredViewStylesMarkHeadingsNamesAndDescriptions) {
    // Colours can only be read from emulator cells of a coloured frame, so TrueColor is set while
    // the view is drawn.
    tui::SetColorProfile(tui::ColorProfile::TrueColor);
    Pressed p =
        press(NewCloneModel(twoAreas()), "down down down space up up space");  // legado, api; cursor api
    const std::string view = p.model.View();
    testkit::VtScreen screen(100, 30);
    tui::Renderer r(true, 100, 30);
    screen.Feed(r.Frame(view));
    // Set back to None once the frame is drawn, so tests that follow render plain text.
    tui::SetColorProfile(tui::ColorProfile::None);

    // Brand is used for the cursor mark and headings, green for ticked names, and grey for
    // unticked names, descriptions and archived repositories.
    const testkit::Rgb brand{0xFF, 0x51, 0x00}, green{0x00, 0xC8, 0x53}, grey{0x75, 0x75, 0x75};
    auto lines = screen.Lines();
    ASSERT_EQ(lines[8], "  ▶  [✓] api  Pagamentos");
    // CellAt takes the row, then the column.
    EXPECT_TRUE(screen.CellAt(4, 0).bold);  // the count
    EXPECT_EQ(lines[4], "2 selecionado(s)");
    // Column 2 holds the cursor mark, drawn bold in the brand colour.
    EXPECT_EQ(screen.CellAt(8, 2).fg, brand);
    EXPECT_TRUE(screen.CellAt(8, 2).bold);
    // Column 5 is the start of the "[✓]" box, which has no foreground colour.
    EXPECT_FALSE(screen.CellAt(8, 5).fg.has_value());  // the box is plain
    EXPECT_EQ(screen.CellAt(8, 9).fg, green);          // ticked name
    EXPECT_FALSE(screen.CellAt(8, 9).bold);
    EXPECT_EQ(screen.CellAt(8, 14).fg, grey);  // description
    ASSERT_EQ(lines[9], "     [ ] worker");
    EXPECT_EQ(screen.CellAt(9, 9).fg, grey);  // unticked name
    EXPECT_FALSE(screen.CellAt(9, 9).italic);
    ASSERT_EQ(lines[10], "     [✓] legado [arquivado]");
    // Columns 9, 16 and 25 lie in "legado" and in the "[arquivado]" mark.
    for (int col : {9, 16, 25}) {
        EXPECT_TRUE(screen.CellAt(10, col).italic) << col;  // archived: grey italics even when ticked
        EXPECT_EQ(screen.CellAt(10, col).fg, grey) << col;
    }
    ASSERT_EQ(lines[7], "  ── BACKEND (3 repos)");
    EXPECT_EQ(screen.CellAt(7, 2).fg, brand);
    EXPECT_TRUE(screen.CellAt(7, 5).bold);
    // The emulator does not report underline: read it from the heading's own sequence.
    const std::size_t heading = view.find("── BACKEND");
    ASSERT_NE(heading, std::string::npos);
    const std::size_t sgr = view.rfind("\x1b[", heading);
    ASSERT_NE(sgr, std::string::npos);
    // Wrapping the parameters in ';' at both ends lets ";4;" and ";1;" match whole parameters,
    // even the first or last, and not the digit 4 inside a parameter such as 48.
    const std::string params = ";" + view.substr(sgr + 2, view.find('m', sgr) - sgr - 2) + ";";
    EXPECT_NE(params.find(";4;"), std::string::npos) << params;
    EXPECT_NE(params.find(";1;"), std::string::npos) << params;
}

/// The selector on a pseudo-terminal that the test holds, below a line of earlier
/// output, as the clone command runs it.
class SelectorTty : public ::testing::Test {
protected:
    // ASSERT inside a void helper returns only from the helper, so the test carries on after a
    // failed send.
    void send(std::string_view bytes) { ASSERT_TRUE(pty_.Send(bytes)); }

    // A 60-column terminal, narrower than the help line, so the cut at the edge can be checked.
    testkit::PtyPair pty_{60, 24};
    // These members are initialised from pty_, so they rely on pty_ being declared first.
    const int master_ = pty_.Master();
    const int slave_ = pty_.Slave();
    testkit::VtScreen& screen_ = pty_.Screen();
};

TEST_F(SelectorTty, DrawsInPlaceAndLeavesItsLastFrameAboveWhatFollows) {
    tui::SetColorProfile(tui::ColorProfile::None);
    const std::string before = "Carregando repositórios da org orvanta...\r\n";
    // Earlier output goes to the slave side before the selector starts, so it sits above the first
    // frame.
    ASSERT_EQ(::write(slave_, before.data(), before.size()), static_cast<ssize_t>(before.size()));
    // The selector blocks reading keys from the slave, so it runs on another thread while the test
    // types on the master.
    auto result = std::async(std::launch::async, [this] { return RunCloneSelector(twoAreas(), slave_); });
    ASSERT_TRUE(pty_.WaitFor("── INFRA (2 repos)")) << screen_.Text();
    // The selector draws inline rather than on the alternate screen, which keeps the earlier line
    // visible.
    EXPECT_FALSE(screen_.AltScreen());

    // "\x1b[B" is the down arrow, and the blank between the two presses is space.
    send("\x1b[B \x1b[B");  // down, space, down
    ASSERT_TRUE(pty_.WaitFor("  ▶  [ ] worker")) << screen_.Text();
    // A carriage return is enter.
    send("\r");
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Pump reads pending output into the screen while the selector finishes, for up to five
    // seconds.
    while (result.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        pty_.Pump(10ms);
    ASSERT_EQ(result.wait_for(0ms), std::future_status::ready) << "the selector did not end";
    auto picked = result.get();
    // The result converts to true on success; on failure it carries an error with a Message.
    ASSERT_TRUE(picked) << picked.error().Message();
    EXPECT_EQ(names(*picked), "api");

    const std::string after = "Clonando 1 repositório(s)...\r\n";
    ASSERT_EQ(::write(slave_, after.data(), after.size()), static_cast<ssize_t>(after.size()));
    // Taken in whole, down to the new line after it.
    ASSERT_TRUE(pty_.WaitFor("Clonando 1 repositório(s)..."));
    // The cursor returns to column 0 once the newline after "Clonando" has been received.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         screen_.CursorCol() != 0 && std::chrono::steady_clock::now() < until;)
        pty_.Pump(10ms);
    // The last frame stays in place above the new output, showing the state at enter, with the
    // help line cut at 60 columns.
    const std::vector<std::string> want = {
        "Carregando repositórios da org orvanta...",
        "   Orvanta — Selecionar Repositórios",
        "",
        "↑/↓ navegar  •  espaço selecionar  •  a selecionar área  •",  // cut at the width
        "",
        "1 selecionado(s)",
        "",
        "",
        "  ── BACKEND (3 repos)",
        "     [✓] api  Pagamentos",
        "  ▶  [ ] worker",
        "     [ ] legado [arquivado]",
        "",
        "  ── INFRA (2 repos)",
        "     [ ] k8s",
        "     [ ] terraform",
        "Clonando 1 repositório(s)...",
        "",
    };
    auto lines = screen_.Lines();
    // resize keeps only the top rows that are compared.
    lines.resize(want.size());
    EXPECT_EQ(lines, want) << screen_.Text();
    // The cursor ends on row 17, the empty line after the new output, and is visible again.
    EXPECT_EQ(screen_.CursorRow(), 17);
    EXPECT_TRUE(screen_.CursorVisible());
}

TEST_F(SelectorTty, LeavingIsTheCanceledErrorAndNoTerminalIsTheRuntimesOwn) {
    tui::SetColorProfile(tui::ColorProfile::None);
    auto result = std::async(std::launch::async, [this] { return RunCloneSelector(twoAreas(), slave_); });
    ASSERT_TRUE(pty_.WaitFor("── INFRA"));
    // "q" cancels the selector.
    send("q");
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (result.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        pty_.Pump(10ms);
    ASSERT_EQ(result.wait_for(0ms), std::future_status::ready);
    auto picked = result.get();
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error().Message(), "cancelado");
    // The error matches ErrCanceled through support::Is, and its message is "cancelado".
    EXPECT_TRUE(support::Is(picked.error(), ErrCanceled));

    // The read end of a pipe is not a terminal, so the selector fails to open it with the
    // runtime's own error rather than the canceled one.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Called on this thread: without a terminal it returns without waiting for keys.
    auto none = RunCloneSelector(twoAreas(), fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_FALSE(none);
    EXPECT_FALSE(support::Is(none.error(), ErrCanceled));
    EXPECT_TRUE(none.error().Message().starts_with("não foi possível abrir o terminal: "))
        << none.error().Message();
}

}  // namespace
}  // namespace orvanta::ui
