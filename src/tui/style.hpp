#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::tui {

/// How many colours the styler may use.
enum class ColorProfile { None, ANSI16, ANSI256, TrueColor };

/// The profile of standard output, detected once from NO_COLOR, CLICOLOR,
/// CLICOLOR_FORCE, whether standard output is a terminal, COLORTERM and TERM.
ColorProfile DetectedColorProfile();

/// The environment variables that turn colour off (`NoColorVariable` set and not
/// empty, `CliColorVariable` 0) or on where standard output is no terminal
/// (`CliColorForceVariable` set and not 0).
inline constexpr std::string_view NoColorVariable = "NO_COLOR";
inline constexpr std::string_view CliColorVariable = "CLICOLOR";
inline constexpr std::string_view CliColorForceVariable = "CLICOLOR_FORCE";

/// Looks an environment variable up: its value, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The colour profile that the environment and the terminal allow, with no side
/// effect: the rules behind `DetectedColorProfile`, for a given environment and
/// answer to "is standard output a terminal?".
ColorProfile DetectColorProfile(const EnvLookup& env, bool stdoutIsTerminal);

/// Overrides the detected profile for the rest of the process (tests).
void SetColorProfile(ColorProfile profile);

/// A terminal text style: an immutable value; every setter returns a changed copy.
/// Rendering styles each line on its own, gives padding and fill blanks the
/// background, fills lines to the longest one (or wraps and fills to a fixed width,
/// which includes the padding) and keeps the sequences of text already styled.
/// A colour that is not "#RRGGBB" leaves that colour unset.
class Style {
public:
    Style Bold(bool on = true) const;
    Style Italic(bool on = true) const;
    Style Underline(bool on = true) const;
    Style Foreground(std::string_view hex) const;  // "#RRGGBB"
    Style Background(std::string_view hex) const;  // "#RRGGBB"
    Style Padding(int vertical, int horizontal) const;
    Style PaddingTop(int n) const;
    Style PaddingRight(int n) const;
    Style PaddingBottom(int n) const;
    Style PaddingLeft(int n) const;
    Style Width(int columns) const;

    /// The text rendered with the detected profile.
    std::string Render(std::string_view text) const;
    /// The text rendered with the given profile.
    std::string Render(std::string_view text, ColorProfile profile) const;

private:
    std::string sgrOpen(ColorProfile profile, bool blanksOnly) const;

    struct Rgb {
        unsigned char r, g, b;
    };
    bool bold_ = false, italic_ = false, underline_ = false;
    std::optional<Rgb> fg_, bg_;
    int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
    int width_ = 0;  // 0: no fixed width
};

}  // namespace orvanta::tui
