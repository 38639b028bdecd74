#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::tui {

/// Turns successive views into the bytes that bring the terminal from the last
/// frame to the next. Only lines that changed are rewritten; a view taller than
/// the terminal shows its last lines; every line is cut at the terminal's width.
/// Pure: it owns no terminal, so tests feed its bytes to an emulator.
///
/// On the alternate screen the frame starts at the top left corner. In place, it
/// starts where the cursor stood, and between frames the cursor rests at the start
/// of the frame's last line, so that `Finish` (or an emergency restore) can put it
/// on the line below.
class Renderer {
public:
    Renderer(bool altScreen, int width, int height);

    /// A new terminal size: the next frame is drawn whole.
    void Resize(int width, int height);

    /// The screen no longer shows the last frame (the program was stopped and the
    /// shell had the terminal): the next frame is drawn whole, in place from where
    /// the cursor stands.
    void Invalidate();

    /// The bytes that draw `view`; empty when the screen would not change.
    /// A line break at the very end of the view starts an empty last line, which
    /// counts against the height like any other.
    std::string Frame(std::string_view view);

    /// The bytes that end drawing. In place: the last frame stays on screen and the
    /// cursor goes to the start of its last line when that is empty, else to the
    /// line below. On the alternate screen: nothing.
    std::string Finish();

    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    void moveTo(std::string& out, int row);

    bool altScreen_;
    int width_, height_;
    std::vector<std::string> lines_;  // the frame on screen, already cut
    bool repaint_ = true;
    bool drawn_ = false;
    int cursorRow_ = 0;  // relative to the frame's first line
};

/// The view split into lines as the renderer draws them on a terminal of the given
/// size: the last `height` lines, each cut at `width` columns.
std::vector<std::string> FitView(std::string_view view, int width, int height);

}  // namespace orvanta::tui
