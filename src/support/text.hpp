#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvanta::support {

/// The text without leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string_view TrimSpace(std::string_view text);

/// The text as a double-quoted literal with backslash escapes, the form a "%q"
/// placeholder prints: printable UTF-8 stays as it is; quotes, backslashes, control
/// characters and invalid bytes are escaped.
std::string Quote(std::string_view text);

/// The text without control characters (C0, DEL, C1), bidirectional formatting
/// characters and invalid UTF-8 bytes, so that text from outside (an API answer)
/// can neither drive the user's terminal nor reorder what is shown around it.
/// Tabs and line breaks (U+2028 and U+2029 included) become blanks: such text is
/// shown on one line.
std::string StripControl(std::string_view text);

/// Text that another program wrote (git, ssh, a server's "remote:" lines), made fit
/// to show line by line: "\r\n" and a lone "\r" end a line as "\n" does, so that no
/// line is overwritten from its first column; a tab becomes four blanks; escape
/// sequences (colours, a window title, the clipboard, clearing or switching the
/// screen) go whole, and what `StripControl` drops goes too. Lines are kept, each
/// ended by "\n" but the last.
std::string DisplayLines(std::string_view text);

/// Bytes of the escape sequence that starts at `text[pos]` (an ESC byte): a CSI
/// up to its final byte, an OSC/DCS/APC/PM/SOS string up to BEL or the string
/// terminator, or a short ESC sequence over its intermediates and final byte. An
/// unterminated sequence runs to the end of `text`; a byte that cannot belong to
/// the sequence ends it before that byte. 0 when `text[pos]` is not ESC.
std::size_t EscapeLength(std::string_view text, std::size_t pos);

/// Whether the text holds a C0 control byte (tab and line breaks included) or DEL:
/// bytes that no HTTP header value and no single-line secret may carry. Bytes
/// above ASCII are not looked at.
bool HasControl(std::string_view text);

/// The code point that starts at `text[pos]`, moving `pos` past it; U+FFFD for a
/// byte that starts no well-formed UTF-8 sequence, moving past that byte alone.
char32_t NextCodePoint(std::string_view text, std::size_t& pos);

/// The text cut after `maxChars` code points and ended by "…" when it is longer;
/// otherwise unchanged. Never splits a UTF-8 sequence.
std::string Shorten(std::string_view text, std::size_t maxChars);

/// The text with A to Z lower-cased and every other byte kept: for words of a
/// protocol or of the program's own (header names, commands, answers typed).
std::string AsciiLower(std::string_view text);

/// The text with a to z upper-cased and every other byte kept.
std::string AsciiUpper(std::string_view text);

/// The text lower-cased code point by code point (Unicode simple mapping);
/// invalid bytes are kept as they are.
std::string ToLower(std::string_view text);

/// Whether the two texts are equal under simple Unicode case folding ("Infra",
/// "INFRA" and "infra" are); text that is not valid UTF-8 matches only itself.
bool EqualFold(std::string_view a, std::string_view b);

/// A duration as a person reads it in a message: "10s" for whole seconds,
/// else "1500ms".
std::string DurationText(std::chrono::milliseconds d);

/// A wait counted in whole seconds, as a clock shows it: "2m05s" from a minute
/// on, else "42s".
std::string MinutesSecondsText(std::chrono::seconds d);

}  // namespace orvanta::support
