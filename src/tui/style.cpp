/*
 * Turns Style values into terminal text. The colour profile comes from an override set by
 * SetColorProfile, or else from the environment, read once; colourParams maps each 24-bit colour
 * to the SGR parameters that profile allows, picking the nearest palette entry for 256 and 16
 * colours. Render splits the text into lines, wraps them when a width is set, and writes each line
 * and padding row through its own LineWriter, which merges equal runs and reopens the style after
 * resets inside already styled text.
 */
#include "tui/style.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "support/text.hpp"
#include "tui/modes.hpp"
#include "tui/width.hpp"

namespace orvanta::tui {
namespace {

// ---- colour depth ----

bool setAndNotZero(const std::optional<std::string>& value) {
    // Set, not empty and not "0": CLICOLOR_FORCE=0 does not force colour.
    return value && !value->empty() && *value != "0";
}

// -1 means no override; otherwise the value of a ColorProfile. Atomic, so an override stored on
// one thread is seen by readers on another.
std::atomic<int> profileOverride{-1};

// ---- nearest colours ----

struct Rgb {
    int r, g, b;
};

// Squared distance: enough for comparing, and at most 3 × 255² = 195075, so it fits an int.
int distance(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// The xterm defaults of the 16 basic colours; most terminal themes stay close to them.
constexpr std::array<Rgb, 16> basicColors = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

int nearestBasic(Rgb c) {
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance(c, basicColors[static_cast<std::size_t>(i)]) <
            distance(c, basicColors[static_cast<std::size_t>(best)]))
            best = i;
    return best;
}

constexpr std::array<int, 6> cubeLevels = {0, 95, 135, 175, 215, 255};

// Index of the nearest cube level: cut points lie halfway between levels (48, 115), then every 40.
// E.g. 200 gives (200 - 35) / 40 = 4, level 215.
int cubeStep(int v) {
    if (v < 48) return 0;
    if (v < 115) return 1;
    return (v - 35) / 40;
}

// The closer of the 6x6x6 cube entry and the grey-ramp entry (232-255), by RGB distance.
int nearest256(Rgb c) {
    const int ri = cubeStep(c.r), gi = cubeStep(c.g), bi = cubeStep(c.b);
    const Rgb cube{cubeLevels[static_cast<std::size_t>(ri)], cubeLevels[static_cast<std::size_t>(gi)],
                   cubeLevels[static_cast<std::size_t>(bi)]};
    // The grey ramp has levels 8, 18 … 238. E.g. mean 128 gives step (128 - 3) / 10 = 12, level
    // 128, colour 244.
    const int mean = (c.r + c.g + c.b + 1) / 3;
    const int step = std::clamp((mean - 3) / 10, 0, 23);
    const int level = 8 + 10 * step;
    const Rgb grey{level, level, level};
    // A tie goes to the cube entry.
    if (distance(c, grey) < distance(c, cube)) return 232 + step;
    // E.g. (255, 0, 0): steps 5, 0, 0, colour 16 + 180 = 196.
    return 16 + 36 * ri + 6 * gi + bi;
}

std::string colourParams(Rgb c, ColorProfile profile, bool background) {
    switch (profile) {
        case ColorProfile::TrueColor:
            return fmt::format("{};2;{};{};{}", background ? 48 : 38, c.r, c.g, c.b);
        case ColorProfile::ANSI256:
            return fmt::format("{};5;{}", background ? 48 : 38, nearest256(c));
        case ColorProfile::ANSI16: {
            const int i = nearestBasic(c);
            // Colours 0-7 use codes 30-37, bright 8-15 use 90-97; background adds 10. E.g. bright
            // red (9) as foreground gives 90 + 1 = 91.
            const int base = (i < 8 ? 30 : 90) + (background ? 10 : 0);
            return fmt::format("{}", base + i % 8);
        }
        case ColorProfile::None:
            break;
    }
    return {};
}

// ---- layout ----

/// Writes runs of text, each under its own SGR, merging a run into the one before
/// when both use the same SGR so that a plain line costs one open and one reset.
class LineWriter {
public:
    // Holds a reference, so it must not outlive the output; the destructor closes the open run, so
    // a temporary writer emits one complete styled run.
    explicit LineWriter(std::string& out) : out_(out) {}
    ~LineWriter() { close(); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Empty text opens nothing, so a zero padding costs no SGR pair.
    void run(const std::string& sgr, std::string_view text) {
        if (text.empty()) return;
        enter(sgr);
        out_ += text;
    }

    /// The text of a line, with the style opened again after every reset inside it,
    /// so the outer background shows behind and after an inner styled fragment.
    void body(const std::string& sgr, std::string_view text) {
        if (text.empty()) return;
        enter(sgr);
        if (sgr.empty()) {
            out_ += text;
            return;
        }
        // copied marks the end of text already written; escapes without a reset are skipped and
        // copied later, verbatim, with the text around them.
        std::size_t copied = 0;
        for (std::size_t pos = text.find('\x1b'); pos != std::string_view::npos;
             pos = text.find('\x1b', pos)) {
            const std::size_t len = EscapeLength(text, pos);
            const SgrSplit split = SplitSgrAtReset(text.substr(pos, len));
            pos += len;
            if (split.reset.empty()) continue;
            // The text before this escape, then its reset, the outer style, and whatever the
            // escape set after the reset.
            out_ += text.substr(copied, pos - len - copied);
            out_ += split.reset;
            out_ += sgr;
            out_ += split.rest;
            copied = pos;
            // When the escape ended in the reset, the reopened style is the last thing written;
            // close uses this position to drop it rather than add another reset.
            reopenedAt_ = split.rest.empty() ? out_.size() : std::string::npos;
        }
        out_ += text.substr(copied);
    }

    void close() {
        if (!open_) return;
        open_ = false;
        if (current_.empty()) return;
        // Text that ended with its own reset needs no reopened style closed at once.
        if (reopenedAt_ == out_.size()) {
            out_.resize(out_.size() - current_.size());
        } else {
            out_ += ResetStyle;
        }
    }

private:
    void enter(const std::string& sgr) {
        // Same style as the open run: the text joins it, with no reset and reopen between.
        if (open_ && sgr == current_) return;
        close();
        out_ += sgr;
        current_ = sgr;
        open_ = true;
    }

    std::string& out_;
    std::string current_;
    bool open_ = false;
    std::size_t reopenedAt_ = std::string::npos;
};

std::string expandTabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A tab has no fixed width, so padding could not line it up.
        if (c == '\t') {
            out += "    ";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Order matters: NO_COLOR beats CLICOLOR_FORCE, CLICOLOR=0 loses to it, and a non-terminal gets 16
// colours only when forced. E.g. TERM=xterm-256color without COLORTERM gives ANSI256; an unset
// TERM gives ANSI16.
ColorProfile DetectColorProfile(const EnvLookup& env, bool stdoutIsTerminal) {
    const auto noColor = env(NoColorVariable);
    const auto cliColor = env(CliColorVariable);
    const bool forced = setAndNotZero(env(CliColorForceVariable));
    if (noColor && !noColor->empty()) return ColorProfile::None;
    if (cliColor && *cliColor == "0" && !forced) return ColorProfile::None;
    if (!stdoutIsTerminal) return forced ? ColorProfile::ANSI16 : ColorProfile::None;

    const std::string colorTerm = support::AsciiLower(env("COLORTERM").value_or(""));
    const std::string term = support::AsciiLower(env("TERM").value_or(""));
    if (colorTerm == "truecolor" || colorTerm == "24bit") return ColorProfile::TrueColor;
    // Terminals known for true colour that do not always say so in COLORTERM.
    if (term == "xterm-kitty" || term == "xterm-ghostty" || term == "wezterm" || term.ends_with("-direct"))
        return ColorProfile::TrueColor;
    if (term.find("256color") != std::string::npos) return ColorProfile::ANSI256;
    if (term == "dumb") return forced ? ColorProfile::ANSI16 : ColorProfile::None;
    return ColorProfile::ANSI16;
}

ColorProfile DetectedColorProfile() {
    // The override is read on every call, so SetColorProfile works even after detection has run;
    // the environment itself is read only once.
    const int forced = profileOverride.load(std::memory_order_acquire);
    if (forced >= 0) return static_cast<ColorProfile>(forced);
    // A function-local static is initialised once, even when threads race to it.
    static const ColorProfile detected = DetectColorProfile(
        [](std::string_view name) -> std::optional<std::string> {
            const char* value = std::getenv(std::string(name).c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        },
        isatty(STDOUT_FILENO) == 1);
    return detected;
}

void SetColorProfile(ColorProfile profile) {
    profileOverride.store(static_cast<int>(profile), std::memory_order_release);
}

Style Style::Bold(bool on) const {
    Style s = *this;
    s.bold_ = on;
    return s;
}

Style Style::Italic(bool on) const {
    Style s = *this;
    s.italic_ = on;
    return s;
}

Style Style::Underline(bool on) const {
    Style s = *this;
    s.underline_ = on;
    return s;
}

Style Style::Foreground(Color color) const {
    Style s = *this;
    s.fg_ = Rgb{color.R(), color.G(), color.B()};
    return s;
}

Style Style::Background(Color color) const {
    Style s = *this;
    s.bg_ = Rgb{color.R(), color.G(), color.B()};
    return s;
}

Style Style::Padding(int vertical, int horizontal) const {
    return PaddingTop(vertical).PaddingBottom(vertical).PaddingLeft(horizontal).PaddingRight(horizontal);
}

Style Style::PaddingTop(int n) const {
    Style s = *this;
    // Negative padding counts as zero; the other sides and Width clamp the same way.
    s.padTop_ = std::max(n, 0);
    return s;
}

Style Style::PaddingRight(int n) const {
    Style s = *this;
    s.padRight_ = std::max(n, 0);
    return s;
}

Style Style::PaddingBottom(int n) const {
    Style s = *this;
    s.padBottom_ = std::max(n, 0);
    return s;
}

Style Style::PaddingLeft(int n) const {
    Style s = *this;
    s.padLeft_ = std::max(n, 0);
    return s;
}

Style Style::Width(int columns) const {
    Style s = *this;
    s.width_ = std::max(columns, 0);
    return s;
}

std::string Style::sgrOpen(ColorProfile profile, bool blanksOnly) const {
    // With no colour every attribute is dropped too, bold and underline included, so the output
    // carries no escapes at all.
    if (profile == ColorProfile::None) return {};
    std::string params;
    auto add = [&params](std::string_view p) {
        if (p.empty()) return;
        if (!params.empty()) params += ';';
        params += p;
    };
    // Blanks get only the background: no bold, italic, underline or foreground.
    if (!blanksOnly) {
        if (bold_) add("1");
        if (italic_) add("3");
        if (underline_) add("4");
        if (fg_) add(colourParams({fg_->r, fg_->g, fg_->b}, profile, false));
    }
    if (bg_) add(colourParams({bg_->r, bg_->g, bg_->b}, profile, true));
    // E.g. bold with foreground #FF0000 in true colour gives Csi, then 1;38;2;255;0;0 and m. A
    // style with nothing set yields an empty string.
    return params.empty() ? std::string() : std::string(Csi) + params + "m";
}

std::string Style::Render(std::string_view text) const {
    return Render(text, DetectedColorProfile());
}

std::string Style::Render(std::string_view text, ColorProfile profile) const {
    // Only text with tabs is copied; text then views the expanded copy, which lives until the
    // function returns.
    const std::string expanded = text.find('\t') == std::string_view::npos ? std::string() : expandTabs(text);
    if (!expanded.empty()) text = expanded;

    // E.g. Width(20) with 2 columns of padding on each side wraps at 16; when padding takes all
    // the width, lines are not wrapped.
    const int inner = std::max(width_ - padLeft_ - padRight_, 0);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (width_ > 0 && inner > 0) {
            for (auto& part : WrapToWidth(line, inner)) lines.push_back(std::move(part));
        } else {
            lines.emplace_back(line);
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }

    std::vector<int> widths;
    widths.reserve(lines.size());
    // A fixed width fills to the inner width, else to the widest line: lines of 3 and 7 columns
    // get fills of 4 and 0 before right padding.
    int target = width_ > 0 ? inner : 0;
    for (const auto& line : lines) {
        widths.push_back(DisplayWidth(line));
        if (width_ == 0) target = std::max(target, widths.back());
    }

    // Blanks show only the background, so an underline must not run under them.
    const std::string textSgr = sgrOpen(profile, false);
    const std::string blankSgr = underline_ ? sgrOpen(profile, true) : textSgr;
    const std::string padLeft(static_cast<std::size_t>(padLeft_), ' ');
    const std::string blankLine(static_cast<std::size_t>(padLeft_ + target + padRight_), ' ');

    std::string out;
    out.reserve(text.size() + lines.size() * (textSgr.size() + blankLine.size() + 8));
    auto newline = [&out, first = true]() mutable {
        if (!first) out += '\n';
        first = false;
    };
    for (int i = 0; i < padTop_; ++i) {
        newline();
        LineWriter(out).run(blankSgr, blankLine);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        newline();
        // A writer per line closes its style before the line break, so no style runs into the next
        // line.
        LineWriter w(out);
        w.run(blankSgr, padLeft);
        w.body(textSgr, lines[i]);
        const int fill = std::max(target - widths[i], 0) + padRight_;
        w.run(blankSgr, std::string(static_cast<std::size_t>(fill), ' '));
    }
    for (int i = 0; i < padBottom_; ++i) {
        newline();
        LineWriter(out).run(blankSgr, blankLine);
    }
    return out;
}

}  // namespace orvanta::tui
