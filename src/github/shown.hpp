#pragma once

// Internal to the GitHub package: how a text from the server appears in an error.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace orvanta::github::detail {

// GitHub's own messages take a few lines; anything longer is cut before it is shown.
inline constexpr std::size_t maxShownChars = 1000;

/// `raw` without control characters, cut after `maxShownChars`, so that a server
/// can neither drive the user's terminal nor flood it.
inline std::string shownText(std::string_view raw) {
    return support::Shorten(support::StripControl(raw), maxShownChars);
}

}  // namespace orvanta::github::detail
