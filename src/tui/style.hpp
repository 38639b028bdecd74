#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::tui {

/// How many colours the styler may use.
enum class ColorProfile { None, ANSI16, ANSI256, TrueColor };

/// The profile of standard output, detected once from NO_COLOR, CLICOLOR,
/// CLICOLOR_FORCE, whether standard output is a terminal, COLORTERM and TERM.
ColorProfile DetectedColorProfile();

/// Overrides the detected profile for the rest of the process (tests).
void SetColorProfile(ColorProfile profile);

/// A terminal text style: an immutable value; every setter returns a changed copy.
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
    struct Rgb {
        unsigned char r, g, b;
    };
    bool bold_ = false, italic_ = false, underline_ = false;
    std::optional<Rgb> fg_, bg_;
    int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
    int width_ = 0;  // 0: no fixed width
};

}  // namespace orvanta::tui
