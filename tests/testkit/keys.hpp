#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tui/key.hpp"

namespace orvanta::testkit {

/// The key message a test names the way KeyMsg::Shown shows it: "up", "enter",
/// " ", "q", "é", "ctrl+c", "alt+x", "shift+tab"; "[texto]" is a paste of "texto".
/// A name that is no key is a mistake in the test and throws.
inline tui::KeyMsg key(std::string_view name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        return tui::Paste{std::string(name.substr(1, name.size() - 2))};
    const std::string whole(name);
    tui::Mods mods;
    for (auto [prefix, flag] :
         {std::pair{std::string_view("alt+"), &mods.alt}, std::pair{std::string_view("ctrl+"), &mods.ctrl},
          std::pair{std::string_view("shift+"), &mods.shift}}) {
        if (name.size() > prefix.size() && name.starts_with(prefix)) {
            *flag = true;
            name.remove_prefix(prefix.size());
        }
    }
    for (auto k = static_cast<int>(tui::Key::Space); k <= static_cast<int>(tui::Key::F12); ++k) {
        const tui::KeyPress press(static_cast<tui::Key>(k), mods);
        if (press.Shown() == whole) return press;
    }
    if (tui::detail::isOneCharacter(name)) return tui::KeyPress::OfChar(name, mods);
    throw std::invalid_argument("no such key: " + whole);
}

}  // namespace orvanta::testkit

namespace orvanta::tui {

// gtest prints a key that differs by its name rather than by its bytes.
inline void PrintTo(const KeyMsg& key, std::ostream* out) {
    *out << '"' << key.Shown() << '"';
}

}  // namespace orvanta::tui
