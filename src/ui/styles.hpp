#pragma once

#include <string>
#include <string_view>

#include "tui/style.hpp"

namespace orvanta::ui {

/// The palette shared by every report and screen: 24-bit colours.
inline constexpr tui::Color ColorSuccess{"#00C853"};
inline constexpr tui::Color ColorError{"#FF3D00"};
inline constexpr tui::Color ColorWarning{"#FFD600"};
inline constexpr tui::Color ColorMuted{"#757575"};
inline constexpr tui::Color ColorPrimary{"#FF5100"};
inline constexpr tui::Color ColorWhite{"#FFFFFF"};
/// The greys that the screens add for rows, hints and faint marks.
inline constexpr tui::Color ColorLight{"#E0E0E0"};
inline constexpr tui::Color ColorHint{"#9E9E9E"};
inline constexpr tui::Color ColorDark{"#424242"};

/// The seven shared styles, reached only through these functions: each renders its
/// text with the colour profile detected for standard output.
std::string StyleSuccess(std::string_view text);
std::string StyleError(std::string_view text);
std::string StyleWarning(std::string_view text);
std::string StyleMuted(std::string_view text);
std::string StyleBold(std::string_view text);
std::string StyleTitle(std::string_view text);
std::string StyleSection(std::string_view text);

}  // namespace orvanta::ui
