#pragma once

#include <string>
#include <string_view>

namespace orvanta::ui {

/// The palette shared by every report and screen: 24-bit colours as "#RRGGBB".
inline constexpr const char* ColorSuccess = "#00C853";
inline constexpr const char* ColorError = "#FF3D00";
inline constexpr const char* ColorWarning = "#FFD600";
inline constexpr const char* ColorMuted = "#757575";
inline constexpr const char* ColorPrimary = "#FF5100";
inline constexpr const char* ColorWhite = "#FFFFFF";
/// The greys that the screens add for rows, hints and faint marks.
inline constexpr const char* ColorLight = "#E0E0E0";
inline constexpr const char* ColorHint = "#9E9E9E";
inline constexpr const char* ColorDark = "#424242";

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
