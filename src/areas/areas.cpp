/*
 * Finds the area a user typed in a list of names, comparing exactly or by case folding.
 */
#include "areas/areas.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace orvanta::areas {

std::optional<std::string_view> FindArea(std::string_view text, CaseRule rule,
                                         std::span<const std::string_view> among) {
    if (text.empty()) return std::nullopt;
    auto same = [&](std::string_view area) {
        return rule == CaseRule::Exact ? area == text : support::EqualFold(area, text);
    };
    auto found = std::ranges::find_if(among, same);
    if (found == among.end()) return std::nullopt;
    // Returns the list's own spelling, so "Backend" under IgnoreCase gives "backend".
    return *found;
}

}  // namespace orvanta::areas
