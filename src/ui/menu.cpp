/*
 * Runs the main menu as a full-screen loop over a plain MenuModel value. Update turns keys into a
 * cursor move, a choice or a quit on a copy of the model. View draws the banner, the rows from
 * menuItems and the footer with the file's fixed styles. RunMenu runs the loop on the alternate
 * screen and turns the final model into a MenuAction. Choosing a row and leaving both end the loop
 * with a Quit command, and RunMenu reads quit before choice.
 */
#include "ui/menu.hpp"

#include <fmt/format.h>

#include "tui/binding.hpp"
#include "tui/list.hpp"
#include "tui/program.hpp"
#include "tui/style.hpp"
#include "ui/styles.hpp"

namespace orvanta::ui {

// MenuModel::cursor indexes this table directly; a row whose description is empty shows no
// description line when selected.
const std::array<menuItem, 6> menuItems = {{
    {ActionSetup, "\U0001F680", "Setup completo", "Onboarding: ferramentas, pastas, auth e clone de repos"},
    {ActionClone, "\U0001F4E6", "Clonar repositórios", "Wizard para selecionar time e clonar repos"},
    {ActionDoctor, "\U0001FA7A", "Doctor", "Verifica ferramentas instaladas no ambiente"},
    {ActionAuth, "\U0001F511", "Autenticação", "Configura ou verifica o GitHub token"},
    {ActionWorkspace, "\U0001F4C1", "Workspace", "Cria a estrutura de pastas do projeto"},
    {ActionExit, "\u2715", "Sair", ""},
}};

namespace {

using tui::Style;

// Built during static initialisation and never changed afterwards.
const Style menuBannerStyle = Style()
                                  .Bold()
                                  .Foreground(ColorWhite)
                                  .Background(ColorPrimary)
                                  .PaddingTop(1)
                                  .PaddingRight(4)
                                  .PaddingBottom(1)
                                  .PaddingLeft(4)
                                  .Width(58);
// The selected row renders its label with the bold text style first, and this bar style then wraps
// that result.
const Style menuSelectedBarStyle = Style().Background(ColorPrimary).PaddingRight(2).PaddingLeft(2);
const Style menuSelectedTextStyle = Style().Bold().Foreground(ColorWhite);
const Style menuItemStyle = Style().Foreground(ColorLight).PaddingRight(2).PaddingLeft(2);
const Style menuDescriptionStyle = Style().Foreground(ColorMuted).PaddingLeft(4);
const Style menuFooterStyle = Style().Foreground(ColorDark);

// Matched in this order; the first that matches acts. A paste matches none. The
// help line shows the keys that have help, in this order (↑/↓ stands for both).
const tui::Binding keyUp({tui::Key::Up, tui::Char("k")}, "↑/↓", "navegar");
// No help text here: keyUp's "↑/↓" label stands for both directions on the help line.
const tui::Binding keyDown({tui::Key::Down, tui::Char("j")});
const tui::Binding keyChoose({tui::Key::Enter, tui::Key::Space}, "Enter", "selecionar");
const tui::Binding keyLeave({tui::Char("q"), tui::Key::Esc, tui::Ctrl('c')});

// The row count that ListCursor's moves are bounded by.
constexpr int rowCount = static_cast<int>(menuItems.size());

}  // namespace

// Any message that is not a key, such as a window size, leaves the model as it was.
tui::Step<MenuModel, MenuModel::Msg> MenuModel::Update(const Msg& msg) const {
    const auto* key = std::get_if<tui::KeyMsg>(&msg);
    if (key == nullptr) return {*this};
    MenuModel next = *this;
    if (keyUp.Matches(*key) || keyDown.Matches(*key)) {
        // The move goes through a ListCursor built from the current cursor, so the bound at the
        // first and last rows is ListCursor's.
        tui::ListCursor rows{.cursor = cursor};
        if (keyUp.Matches(*key))
            rows.Up(rowCount);
        else
            rows.Down(rowCount);
        next.cursor = rows.cursor;
        return {next};
    }
    if (keyChoose.Matches(*key)) {
        // The cursor is only ever moved by ListCursor within rowCount, so it stays a valid index
        // here.
        MenuAction action = menuItems[static_cast<std::size_t>(cursor)].action;
        // "Sair" sets quit rather than choice, so RunMenu gives ActionExit for it just as for q,
        // esc or ctrl+c.
        if (action == ActionExit)
            next.quit = true;
        else
            next.choice = action;
        return {next, tui::Quit<Msg>()};
    }
    if (keyLeave.Matches(*key)) {
        next.quit = true;
        return {next, tui::Quit<Msg>()};
    }
    // An unmatched key returns the unchanged copy and no command.
    return {next};
}

std::string MenuModel::View() const {
    std::string s = "\n";
    s += menuBannerStyle.Render("  Orvanta  Developer CLI");
    s += "\n\n";
    for (std::size_t i = 0; i < menuItems.size(); ++i) {
        const menuItem& item = menuItems[i];
        std::string label = fmt::format("  {}  {}", item.icon, item.title);
        // Only the selected row is followed by its description, indented under it.
        if (static_cast<int>(i) == cursor) {
            s += menuSelectedBarStyle.Render(menuSelectedTextStyle.Render(label));
            s += "\n";
            // The exit row has an empty description, so it adds no blank line.
            if (*item.description != '\0') {
                s += menuDescriptionStyle.Render(item.description);
                s += "\n";
            }
        } else {
            s += menuItemStyle.Render(label);
            s += "\n";
        }
    }
    s += "\n";
    s += menuFooterStyle.Render(
        fmt::format("  v{}  •  {}", version, tui::HelpLine(keyUp, keyDown, keyChoose, keyLeave)));
    s += "\n";
    return s;
}

support::Result<MenuAction> RunMenu(const std::string& version) {
    MenuModel model;
    model.version = version;
    auto final = tui::Run(std::move(model), {.altScreen = true});
    if (!final) return support::Fail(final.error());
    // quit is checked first, so a run that ended by leaving never returns a stale choice.
    return final->quit ? ActionExit : final->choice;
}

}  // namespace orvanta::ui
