/*
 * Builds spinner values, each with a unique id and a shared, never-changed frame list; View styles
 * the current frame.
 */
#include "tui/spinner.hpp"

#include <atomic>

namespace orvanta::tui {

namespace {

int nextId() {
    static std::atomic<int> last{0};
    // Ids start at 1, so a default tick message (id 0) matches no spinner.
    return ++last;
}

}  // namespace

Spinner::Spinner()
    : Spinner({"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}, std::chrono::milliseconds(100)) {}

Spinner::Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval)
    : frames_(std::make_shared<const std::vector<std::string>>(frames.empty() ? std::vector<std::string>{" "}
                                                                              : std::move(frames))),
      interval_(interval),
      id_(nextId()) {}

Spinner Spinner::WithStyle(Style style) const {
    Spinner next = *this;
    next.style_ = style;
    return next;
}

std::string Spinner::View() const {
    return style_.Render((*frames_)[frame_]);
}

}  // namespace orvanta::tui
