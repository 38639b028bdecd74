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

/// A 24-bit colour written as "#RRGGBB". Made from a literal when the program is
/// compiled: a malformed colour does not compile, rather than be dropped.
class Color {
public:
    // NOLINTNEXTLINE(google-explicit-constructor): a literal stands for its colour
    consteval Color(const char* hex) : r_(byte(hex, 1)), g_(byte(hex, 3)), b_(byte(hex, 5)) {
        // Not a constant expression, so a malformed literal stops the compiler here.
        if (!IsHex(hex)) throw "a colour is written #RRGGBB";
    }

    /// True for "#" and six hexadecimal digits (either case).
    static constexpr bool IsHex(std::string_view hex) {
        if (hex.size() != 7 || hex[0] != '#') return false;
        for (char c : hex.substr(1))
            if (digit(c) < 0) return false;
        return true;
    }

    constexpr unsigned char R() const { return r_; }
    constexpr unsigned char G() const { return g_; }
    constexpr unsigned char B() const { return b_; }

private:
    static constexpr int digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    static constexpr unsigned char byte(std::string_view hex, std::size_t at) {
        return at + 1 < hex.size() ? static_cast<unsigned char>(digit(hex[at]) * 16 + digit(hex[at + 1])) : 0;
    }

    unsigned char r_, g_, b_;
};

/// A terminal text style: an immutable value; every setter returns a changed copy.
/// Rendering styles each line on its own, gives padding and fill blanks the
/// background, fills lines to the longest one (or wraps and fills to a fixed width,
/// which includes the padding) and keeps the sequences of text already styled.
class Style {
public:
    Style Bold(bool on = true) const;
    Style Italic(bool on = true) const;
    Style Underline(bool on = true) const;
    Style Foreground(Color color) const;
    Style Background(Color color) const;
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
