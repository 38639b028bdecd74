#pragma once

#include <string>

#include "tui/binding.hpp"

// The wizard's key map, one per screen: the keys that each screen tests, in the
// order it tests them (the first that matches acts; a paste matches none), with
// the help that the screen shows for them. Each screen's help line comes from its
// own map, so that a key and its help cannot drift apart.
namespace orvanta::ui::wizard_keys {

inline const tui::Binding up({tui::Key::Up, tui::Char("k")});
inline const tui::Binding down({tui::Key::Down, tui::Char("j")});
inline const tui::Binding start({tui::Key::Enter, tui::Key::Space});
inline const tui::Binding confirm({tui::Key::Enter});
inline const tui::Binding quit({tui::Char("q"), tui::Key::Esc, tui::Ctrl('c')});

struct Welcome {
    tui::Binding start = wizard_keys::start.WithHelp("Pressione Enter", "para começar");
    tui::Binding quit = wizard_keys::quit.WithHelp("q", "para sair");
    std::string Help() const { return tui::HelpLine(start, quit); }
};

struct Teams {
    tui::Binding up = wizard_keys::up.WithHelp("↑/↓", "navegar");
    tui::Binding down = wizard_keys::down;
    tui::Binding confirm = wizard_keys::confirm.WithHelp("Enter", "selecionar");
    tui::Binding quit = wizard_keys::quit.WithHelp("q", "sair");
    std::string Help() const { return tui::HelpLine(up, down, confirm, quit); }
};

struct Repos {
    tui::Binding up = wizard_keys::up.WithHelp("↑/↓", "navegar");
    tui::Binding down = wizard_keys::down;
    tui::Binding toggle{{tui::Key::Space}, "espaço", "toggle"};
    tui::Binding all{{tui::Char("a")}, "a", "todos"};
    tui::Binding none{{tui::Char("A")}, "A", "nenhum"};
    tui::Binding confirm = wizard_keys::confirm.WithHelp("Enter", "clonar");
    tui::Binding back{{tui::Key::Backspace, tui::Key::Left, tui::Char("b")}, "←", "voltar"};
    tui::Binding quit = wizard_keys::quit;
    std::string Help() const { return tui::HelpLine(up, down, toggle, all, none, confirm, back, quit); }
};

// The summary: any key leaves.
struct Done {
    tui::Binding leave = tui::Binding::AnyKey("Pressione qualquer tecla", "para sair");
    std::string Help() const { return tui::HelpLine(leave); }
};

struct Failed {
    tui::Binding quit = wizard_keys::quit.WithHelp("q", "para sair");
    tui::Binding start = wizard_keys::start;
    std::string Help() const { return tui::HelpLine(quit, start); }
};

// Loading and cloning: the one way out of a wait. q and esc stay ignored there, so
// that a stray key cannot end a long clone.
struct Busy {
    tui::Binding interrupt{{tui::Ctrl('c')}};
};

inline const Welcome welcome;
inline const Teams teams;
inline const Repos repos;
inline const Done done;
inline const Failed failed;
inline const Busy busy;

}  // namespace orvanta::ui::wizard_keys
