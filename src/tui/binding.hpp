#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tui/key.hpp"

namespace orvanta::tui {

/// A named action bound to one or more key names, with the short help that a
/// screen may show for it ("↑/k", "subir"). A plain value.
class Binding {
public:
    Binding(std::initializer_list<std::string> keys, std::string helpKey = {}, std::string helpText = {})
        : keys_(keys), helpKey_(std::move(helpKey)), helpText_(std::move(helpText)) {}

    /// True when the key is one of the bound names. A paste never matches, and
    /// neither does anything while the binding is disabled.
    bool Matches(const KeyMsg& key) const {
        return enabled_ && !key.paste && std::find(keys_.begin(), keys_.end(), key.name) != keys_.end();
    }

    Binding Enabled(bool on) const {
        Binding next = *this;
        next.enabled_ = on;
        return next;
    }

    const std::vector<std::string>& Keys() const { return keys_; }
    const std::string& HelpKey() const { return helpKey_; }
    const std::string& HelpText() const { return helpText_; }

private:
    std::vector<std::string> keys_;
    std::string helpKey_, helpText_;
    bool enabled_ = true;
};

/// True when any of the bindings matches the key.
template <class... B>
bool Matches(const KeyMsg& key, const B&... bindings) {
    return (bindings.Matches(key) || ...);
}

}  // namespace orvanta::tui
