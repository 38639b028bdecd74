/*
 * Backs the seven shared style functions with styles built once from the palette in styles.hpp.
 * Each function only renders its text through one of these styles, so every report and screen
 * shares one look.
 */
#include "ui/styles.hpp"

#include "tui/style.hpp"

namespace orvanta::ui {
namespace {

using tui::Style;

// Built during static initialisation, before any command runs, and never changed:
// any thread may render with them.
const Style successStyle = Style().Bold().Foreground(ColorSuccess);
const Style errorStyle = Style().Bold().Foreground(ColorError);
const Style warningStyle = Style().Bold().Foreground(ColorWarning);
const Style mutedStyle = Style().Foreground(ColorMuted);
const Style boldStyle = Style().Bold();
// White on the primary colour with two columns of padding at each side and none above or below, so
// a title stays on one line.
const Style titleStyle = Style()
                             .Bold()
                             .Foreground(ColorWhite)
                             .Background(ColorPrimary)
                             .PaddingTop(0)
                             .PaddingRight(2)
                             .PaddingBottom(0)
                             .PaddingLeft(2);
const Style sectionStyle = Style().Bold().Foreground(ColorPrimary);

}  // namespace

// Each function returns the styled text; the const style is only read, never changed.
std::string StyleSuccess(std::string_view text) {
    return successStyle.Render(text);
}
std::string StyleError(std::string_view text) {
    return errorStyle.Render(text);
}
std::string StyleWarning(std::string_view text) {
    return warningStyle.Render(text);
}
std::string StyleMuted(std::string_view text) {
    return mutedStyle.Render(text);
}
std::string StyleBold(std::string_view text) {
    return boldStyle.Render(text);
}
std::string StyleTitle(std::string_view text) {
    return titleStyle.Render(text);
}
std::string StyleSection(std::string_view text) {
    return sectionStyle.Render(text);
}

}  // namespace orvanta::ui
