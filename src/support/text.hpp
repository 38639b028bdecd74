#pragma once

#include <string>
#include <string_view>

namespace orvanta::support {

/// The text without leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string_view TrimSpace(std::string_view text);

/// The text as a double-quoted literal with backslash escapes, the form a "%q"
/// placeholder prints: printable UTF-8 stays as it is; quotes, backslashes, control
/// characters and invalid bytes are escaped.
std::string Quote(std::string_view text);

/// The text without control characters (C0, DEL, C1) and invalid UTF-8 bytes, so
/// that text from outside (an API answer) cannot drive the user's terminal.
/// Tabs and line breaks become blanks: such text is shown on one line.
std::string StripControl(std::string_view text);

}  // namespace orvanta::support
