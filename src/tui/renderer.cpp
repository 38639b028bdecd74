#include "tui/renderer.hpp"

#include "tui/modes.hpp"
#include "tui/width.hpp"

namespace orvanta::tui {

std::vector<std::string> FitView(std::string_view view, int width, int height) {
    // Every line break starts a line, the one at the very end too: a view that
    // ends in a line break has an empty last line, which counts against the height.
    std::vector<std::string_view> raw;
    for (std::size_t start = 0;;) {
        std::size_t end = view.find('\n', start);
        std::string_view line =
            view.substr(start, end == std::string_view::npos ? view.size() - start : end - start);
        // A carriage return would send the cursor back over the line it ends.
        if (line.ends_with('\r')) line.remove_suffix(1);
        raw.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::size_t keep = height > 0 ? static_cast<std::size_t>(height) : raw.size();
    std::size_t first = raw.size() > keep ? raw.size() - keep : 0;
    std::vector<std::string> lines;
    lines.reserve(raw.size() - first);
    for (std::size_t i = first; i < raw.size(); ++i) lines.push_back(TruncateToWidth(raw[i], width));
    return lines;
}

Renderer::Renderer(bool altScreen, int width, int height)
    : altScreen_(altScreen), width_(width), height_(height) {}

void Renderer::Resize(int width, int height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    repaint_ = true;
}

void Renderer::Invalidate() {
    repaint_ = true;
    drawn_ = false;
    cursorRow_ = 0;
}

void Renderer::moveTo(std::string& out, int row) {
    if (row < cursorRow_) {
        int up = cursorRow_ - row;
        out += up == 1 ? std::string(CursorUp) : CursorUpBy(up);
    } else if (row > cursorRow_) {
        // Line feeds rather than cursor-down: at the bottom of the screen they
        // scroll, which a frame drawn in place needs when it grows.
        out.append(static_cast<std::size_t>(row - cursorRow_), '\n');
    }
    out += '\r';
    cursorRow_ = row;
}

std::string Renderer::Frame(std::string_view view) {
    std::vector<std::string> next = FitView(view, width_, height_);
    if (!repaint_ && next == lines_) return {};

    std::string out;
    if (repaint_) {
        if (altScreen_) {
            out += CursorHome;
            out += ClearScreen;
        } else if (drawn_) {
            // Back to the frame's first line and clear everything below it.
            if (cursorRow_ > 0) out += CursorUpBy(cursorRow_);
            out += '\r';
            out += ClearBelow;
        }
        cursorRow_ = 0;
        lines_.clear();
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (!repaint_ && i < lines_.size() && lines_[i] == next[i]) continue;
        moveTo(out, static_cast<int>(i));
        out += next[i];
        // Erasing after a line that fills the row would erase its last glyph: the
        // cursor waits on that column until the next character.
        if (DisplayWidth(next[i]) < width_) out += EraseLineRight;
    }
    for (std::size_t i = next.size(); i < lines_.size(); ++i) {
        moveTo(out, static_cast<int>(i));
        out += EraseLine;
    }
    moveTo(out, static_cast<int>(next.size()) - 1);
    lines_ = std::move(next);
    repaint_ = false;
    drawn_ = true;
    return out;
}

std::string Renderer::Finish() {
    if (altScreen_ || !drawn_) return {};
    std::string out;
    moveTo(out, static_cast<int>(lines_.size()) - 1);
    // An empty last line is where the next output starts; after any other the
    // cursor goes to the line below.
    if (!lines_.back().empty()) out += "\r\n";
    return out;
}

}  // namespace orvanta::tui
