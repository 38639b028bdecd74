#pragma once

#include <array>
#include <string>
#include <variant>

#include "support/error.hpp"
#include "tui/cmd.hpp"
#include "tui/key.hpp"

namespace orvanta::ui {

/// What the user chose in the main menu; the root command dispatches on it.
enum MenuAction : int {
    ActionNone = 0,
    ActionSetup = 1,
    ActionClone = 2,
    ActionDoctor = 3,
    ActionAuth = 4,
    ActionWorkspace = 5,
    ActionExit = 6,
};

/// One row of the main menu.
struct menuItem {
    MenuAction action;
    const char* icon;
    const char* title;
    const char* description;  // may be empty
};

/// The menu's six rows, in the order shown.
extern const std::array<menuItem, 6> menuItems;

/// The main menu's state: a plain value that the full-screen loop copies on
/// every update.
struct MenuModel {
    using Msg = std::variant<tui::KeyMsg, tui::WindowSizeMsg>;

    int cursor = 0;  // index into menuItems
    MenuAction choice = ActionNone;
    std::string version;
    bool quit = false;

    tui::Cmd<Msg> Init() const { return {}; }
    tui::Step<MenuModel, Msg> Update(const Msg& msg) const;
    std::string View() const;
};

/// Shows the menu on the alternate screen until the user picks a row or leaves.
/// Leaving (q, esc, ctrl+c, "Sair") gives ActionExit; a failure of the terminal
/// is returned unchanged.
support::Result<MenuAction> RunMenu(const std::string& version);

}  // namespace orvanta::ui
