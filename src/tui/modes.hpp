#pragma once

// The control sequences the runtime writes to the terminal and reads back from
// it, by name. xterm's spelling, which every terminal in use understands.

#include <string>
#include <string_view>

namespace orvanta::tui {

/// The Control Sequence Introducer that starts most of the sequences below.
inline constexpr std::string_view Csi = "\x1b[";

inline constexpr std::string_view HideCursor = "\x1b[?25l";
inline constexpr std::string_view ShowCursor = "\x1b[?25h";
/// The alternate screen: entering it saves the normal screen, leaving it brings it back.
inline constexpr std::string_view EnterAltScreen = "\x1b[?1049h";
inline constexpr std::string_view LeaveAltScreen = "\x1b[?1049l";
/// While on, the terminal wraps pasted text in `PasteStart` and `PasteEnd`.
inline constexpr std::string_view EnableBracketedPaste = "\x1b[?2004h";
inline constexpr std::string_view DisableBracketedPaste = "\x1b[?2004l";
inline constexpr std::string_view PasteStart = "\x1b[200~";
inline constexpr std::string_view PasteEnd = "\x1b[201~";

inline constexpr std::string_view CursorHome = "\x1b[H";
inline constexpr std::string_view CursorUp = "\x1b[A";
inline constexpr std::string_view ClearScreen = "\x1b[2J";
/// Erases from the cursor to the end of the screen.
inline constexpr std::string_view ClearBelow = "\x1b[J";
/// Erases from the cursor to the end of its line.
inline constexpr std::string_view EraseLineRight = "\x1b[K";
inline constexpr std::string_view EraseLine = "\x1b[2K";
/// Turns every text attribute and colour off.
inline constexpr std::string_view ResetStyle = "\x1b[0m";

/// Moves the cursor `rows` lines up, the count always written out.
inline std::string CursorUpBy(int rows) {
    return std::string(Csi) + std::to_string(rows) + "A";
}

}  // namespace orvanta::tui
