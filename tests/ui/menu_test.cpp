/*
 * Checks the main menu model through a table of single key presses, each run on a fresh model,
 * covering cursor movement, the choice, quitting and whether the update ends the program; a resize
 * changes nothing. Two view tests then compare the plain text exactly and, with true colour, feed
 * a rendered frame to a virtual terminal to check backgrounds, bold and colours cell by cell. The
 * colour profile is process-wide, so each rendering test sets the one it needs.
 */
#include "ui/menu.hpp"

#include <gtest/gtest.h>

#include "testkit/keys.hpp"
#include "testkit/pty.hpp"
#include "tui/renderer.hpp"
#include "tui/style.hpp"

namespace orvanta::ui {
namespace {

// What one key press leaves behind; ends is true when the returned command is End rather than
// empty.
struct Outcome {
    int cursor;
    MenuAction choice;
    bool quit;
    bool ends;
};

// Runs one key on a fresh model at the given cursor, and also requires that an update yields
// either End or no command and never changes the version.
Outcome press(int cursor, const std::string& key) {
    MenuModel m;
    m.cursor = cursor;
    m.version = "0.1.0";
    auto step = m.Update(testkit::key(key));
    bool ends = std::holds_alternative<tui::Cmd<MenuModel::Msg>::End>(step.cmd.Get());
    EXPECT_TRUE(ends || step.cmd.Empty()) << key;
    EXPECT_EQ(step.model.version, "0.1.0");
    return {step.model.cursor, step.model.choice, step.model.quit, ends};
}

TEST(Menu, KeysMoveChooseAndLeave) {
    struct Case {
        int cursor;
        const char* key;
        int wantCursor;
        MenuAction wantChoice;
        bool wantQuit;
        bool wantEnd;
    };
    // Rows run 0 to 5: Enter and space pick the row's action, row 5 quits instead of choosing, and
    // only lowercase q, esc and ctrl+c quit from any row.
    const Case cases[] = {
        {0, "down", 1, ActionNone, false, false},
        {1, "j", 2, ActionNone, false, false},
        {2, "up", 1, ActionNone, false, false},
        {2, "k", 1, ActionNone, false, false},
        {0, "up", 0, ActionNone, false, false},    // no wrap at the top
        {5, "down", 5, ActionNone, false, false},  // nor at the bottom
        {0, "enter", 0, ActionSetup, false, true},
        {1, "enter", 1, ActionClone, false, true},
        {2, " ", 2, ActionDoctor, false, true},
        {3, "enter", 3, ActionAuth, false, true},
        {4, " ", 4, ActionWorkspace, false, true},
        {5, "enter", 5, ActionNone, true, true},  // "Sair" leaves like q
        {3, "q", 3, ActionNone, true, true},
        {3, "esc", 3, ActionNone, true, true},
        {3, "ctrl+c", 3, ActionNone, true, true},
        {3, "x", 3, ActionNone, false, false},  // other keys and digits do nothing
        {3, "3", 3, ActionNone, false, false},
        {3, "Q", 3, ActionNone, false, false},
        {3, "alt+q", 3, ActionNone, false, false},
        {3, "[q]", 3, ActionNone, false, false},  // a pasted "q"
    };
    for (const auto& c : cases) {
        Outcome o = press(c.cursor, c.key);
        EXPECT_EQ(o.cursor, c.wantCursor) << c.cursor << " " << c.key;
        EXPECT_EQ(o.choice, c.wantChoice) << c.cursor << " " << c.key;
        EXPECT_EQ(o.quit, c.wantQuit) << c.cursor << " " << c.key;
        EXPECT_EQ(o.ends, c.wantEnd) << c.cursor << " " << c.key;
    }
    MenuModel m;
    m.cursor = 2;
    auto step = m.Update(tui::WindowSizeMsg{100, 40});
    EXPECT_EQ(step.model.cursor, 2);
    EXPECT_TRUE(step.cmd.Empty());
}

TEST(Menu, PlainViewShowsOnlyTheHighlightedDescription) {
    tui::SetColorProfile(tui::ColorProfile::None);
    MenuModel m;
    m.version = "0.1.0";
    // Each banner row is 58 wide: the middle one is 6 spaces, the 22-character title and 30 spaces
    // of padding.
    const std::string banner = std::string(58, ' ') + "\n" + "      Orvanta  Developer CLI" +
                               std::string(30, ' ') + "\n" + std::string(58, ' ') + "\n";
    // With the default cursor 0 only Setup's description appears; item labels carry two trailing
    // spaces and the view opens with an empty line.
    EXPECT_EQ(m.View(), "\n" + banner +
                            "\n"
                            "    🚀  Setup completo  \n"
                            "    Onboarding: ferramentas, pastas, auth e clone de repos\n"
                            "    📦  Clonar repositórios  \n"
                            "    🩺  Doctor  \n"
                            "    🔑  Autenticação  \n"
                            "    📁  Workspace  \n"
                            "    ✕  Sair  \n"
                            "\n"
                            "  v0.1.0  •  ↑/↓ navegar  •  Enter selecionar\n");

    m.cursor = 5;  // "Sair" has no description: no extra line
    std::string v = m.View();
    // Thirteen newlines are the leading one, three banner rows, a blank, six items, a blank and
    // the footer; cursor 0 added a fourteenth for its description.
    EXPECT_EQ(std::count(v.begin(), v.end(), '\n'), 13);
    for (const auto& item : menuItems) {
        // Items whose description is the empty string are skipped, since searching for it would
        // always succeed at position 0.
        if (*item.description) {
            EXPECT_EQ(v.find(item.description), std::string::npos) << item.title;
        }
    }
}

TEST(Menu, ColouredScreenHighlightsTheCursorRow) {
    tui::SetColorProfile(tui::ColorProfile::TrueColor);
    MenuModel m;
    m.version = "0.1.0";
    m.cursor = 1;
    testkit::VtScreen screen(80, 24);
    tui::Renderer r(true, 80, 24);
    screen.Feed(r.Frame(m.View()));
    // Reset right after rendering so the global profile does not leak into other tests.
    tui::SetColorProfile(tui::ColorProfile::None);

    const testkit::Rgb brand{0xFF, 0x51, 0x00};
    // Rows follow the plain view: 0 is the leading blank, 1 to 3 the banner, 5 to 11 the items
    // with cursor row 6's description at 7, and 13 the footer.
    auto lines = screen.Lines();
    // Banner: three rows of brand colour 58 columns wide, words in white bold.
    for (int row : {1, 2, 3}) {
        EXPECT_EQ(screen.CellAt(row, 0).bg, brand) << row;
        EXPECT_EQ(screen.CellAt(row, 57).bg, brand) << row;
        // Column 58 has no background, so the banner covers exactly columns 0 to 57.
        EXPECT_FALSE(screen.CellAt(row, 58).bg.has_value()) << row;
    }
    EXPECT_EQ(lines[2], "      Orvanta  Developer CLI");
    EXPECT_TRUE(screen.CellAt(2, 6).bold);
    EXPECT_EQ(screen.CellAt(2, 6).fg, (testkit::Rgb{0xFF, 0xFF, 0xFF}));

    EXPECT_EQ(lines[6], "    📦  Clonar repositórios");
    EXPECT_EQ(screen.CellAt(6, 0).bg, brand);   // the bar starts two columns before the label
    EXPECT_EQ(screen.CellAt(6, 28).bg, brand);  // and ends two after it
    EXPECT_FALSE(screen.CellAt(6, 29).bg.has_value());
    EXPECT_TRUE(screen.CellAt(6, 8).bold);
    EXPECT_EQ(lines[7], "    Wizard para selecionar time e clonar repos");
    EXPECT_EQ(screen.CellAt(7, 4).fg, (testkit::Rgb{0x75, 0x75, 0x75}));
    EXPECT_EQ(lines[5], "    🚀  Setup completo");
    EXPECT_FALSE(screen.CellAt(5, 4).bg.has_value());
    EXPECT_EQ(screen.CellAt(5, 8).fg, (testkit::Rgb{0xE0, 0xE0, 0xE0}));
    EXPECT_EQ(lines[13], "  v0.1.0  •  ↑/↓ navegar  •  Enter selecionar");
    EXPECT_EQ(screen.CellAt(13, 2).fg, (testkit::Rgb{0x42, 0x42, 0x42}));
}

}  // namespace
}  // namespace orvanta::ui
