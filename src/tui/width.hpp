#pragma once

#include <string>
#include <string_view>

namespace orvanta::tui {

/// Columns that `text` takes on a terminal: escape sequences count zero, wide
/// glyphs (emoji, CJK) two, combining marks zero. `text` is one line.
int DisplayWidth(std::string_view text);

/// The longest prefix of `text` that fits in `width` columns, escape-sequence and
/// wide-glyph aware: sequences are kept whole, a wide glyph that would straddle the
/// edge is dropped, and when the text was styled a reset is appended so that no
/// colour stays open.
std::string TruncateToWidth(std::string_view text, int width);

}  // namespace orvanta::tui
