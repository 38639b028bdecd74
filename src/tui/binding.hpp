#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tui/key.hpp"

namespace orvanta::tui {

/// A named action bound to one or more keys, with the short help that a screen
/// may show for it ("↑/k", "subir"). A plain value. The keys are typed values
/// ({Key::Up, Char("k")}), so that a misspelt key does not compile.
class Binding {
public:
    // The keys are a vector, not an initializer list: with a list, Binding{{Key::Space},
    // "espaço", "marcar"} could be read as keys and no help.
    explicit Binding(std::vector<KeyPress> keys, std::string helpKey = {}, std::string helpText = {})
        : keys_(std::move(keys)), helpKey_(std::move(helpKey)), helpText_(std::move(helpText)) {}

    /// Every key press and every paste: for a screen that any key leaves.
    static Binding AnyKey(std::string helpKey = {}, std::string helpText = {}) {
        Binding any({}, std::move(helpKey), std::move(helpText));
        any.any_ = true;
        return any;
    }

    /// True when the key is one of the bound keys, modifiers included. A paste holds
    /// no key, so it never matches (but for AnyKey); nothing matches while the
    /// binding is disabled.
    bool Matches(const KeyMsg& msg) const {
        if (!enabled_) return false;
        if (any_) return true;
        const KeyPress* key = msg.Press();
        return key != nullptr && std::ranges::find(keys_, *key) != keys_.end();
    }

    /// The same keys with the help that one screen shows for them.
    Binding WithHelp(std::string helpKey, std::string helpText) const {
        Binding next = *this;
        next.helpKey_ = std::move(helpKey);
        next.helpText_ = std::move(helpText);
        return next;
    }

    Binding Enabled(bool on) const {
        Binding next = *this;
        next.enabled_ = on;
        return next;
    }

    bool IsEnabled() const { return enabled_; }
    const std::vector<KeyPress>& Keys() const { return keys_; }
    const std::string& HelpKey() const { return helpKey_; }
    const std::string& HelpText() const { return helpText_; }

private:
    std::vector<KeyPress> keys_;
    std::string helpKey_, helpText_;
    bool enabled_ = true;
    bool any_ = false;
};

/// A screen's help line from its key map: "key text" for each enabled binding that
/// has help, in the order given, joined by "  •  ". A binding without help (the
/// second half of "↑/↓", a key the line leaves out) adds nothing.
template <class... B>
std::string HelpLine(const B&... bindings) {
    std::string line;
    auto add = [&line](const Binding& b) {
        if (!b.IsEnabled() || b.HelpKey().empty()) return;
        if (!line.empty()) line += "  •  ";
        line += b.HelpKey();
        if (!b.HelpText().empty()) line += " " + b.HelpText();
    };
    (add(bindings), ...);
    return line;
}

/// True when any of the bindings matches the key.
template <class... B>
bool Matches(const KeyMsg& key, const B&... bindings) {
    return (bindings.Matches(key) || ...);
}

}  // namespace orvanta::tui
