#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.hpp"

namespace orvanta::tui {

/// Columns that `text` takes on a terminal: escape sequences count zero, wide
/// glyphs (emoji, CJK) two, combining marks zero. `text` is one line.
int DisplayWidth(std::string_view text);

/// The longest prefix of `text` that fits in `width` columns, escape-sequence and
/// wide-glyph aware: sequences are kept whole, a wide glyph that would straddle the
/// edge is dropped, and when the text was styled a reset is appended so that no
/// colour stays open.
std::string TruncateToWidth(std::string_view text, int width);

/// The escape-sequence scanner is the one text from outside is cleaned with.
using support::EscapeLength;

/// Whether `seq` (one whole escape sequence) is a Select Graphic Rendition: CSI ... m.
bool IsSgr(std::string_view seq);

/// An SGR cut after its last full reset: `reset` is a sequence up to and including
/// that reset, `rest` a sequence of the attributes set after it (empty when none).
/// Both empty when `seq` resets nothing.
struct SgrSplit {
    std::string reset;
    std::string rest;
};
SgrSplit SplitSgrAtReset(std::string_view seq);

/// Whether the SGR `seq` ends with every attribute back to its default
/// ("\x1b[m", "\x1b[0m", "\x1b[1;0m"...).
bool SgrResetsAll(std::string_view seq);

/// One line cut into lines of at most `width` columns: breaks at blanks (dropped at
/// the break), words longer than `width` broken at the width, escape sequences
/// kept whole. Colour set by the text that is still open at a break is opened
/// again at the start of the next line. `width` <= 0 leaves the line whole.
std::vector<std::string> WrapToWidth(std::string_view line, int width);

}  // namespace orvanta::tui
