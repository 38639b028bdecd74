#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tui/cmd.hpp"
#include "tui/style.hpp"

namespace orvanta::tui {

/// The message that advances a spinner: it names the spinner and the chain of
/// ticks it belongs to.
struct SpinnerTickMsg {
    int id = 0;
    int tag = 0;
};

/// An animated busy mark: a value that shows one frame and moves to the next on
/// each of its own tick messages. A model keeps it, hands it its SpinnerTickMsg in
/// `Update` and returns the command that comes back. Ticks of another spinner, or
/// of an older chain of ticks, are dropped, so starting the ticks again never
/// makes the animation faster than one frame per interval.
class Spinner {
public:
    /// The braille spinner of eight frames at one frame every 100 ms.
    Spinner();
    Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval);

    /// The same spinner drawn with `style`.
    Spinner WithStyle(Style style) const;

    int Id() const { return id_; }
    std::size_t Frame() const { return frame_; }
    /// The current frame, styled.
    std::string View() const;

    /// Starts a chain of ticks: the first tick message comes at once.
    template <class Msg>
    Cmd<Msg> Tick() const {
        SpinnerTickMsg msg{id_, tag_};
        return tui::Tick<Msg>(std::chrono::milliseconds(0), [msg] { return msg; });
    }

    /// Advances on a tick of this spinner's current chain and asks for the next
    /// tick one interval later; any other tick changes nothing and asks nothing.
    template <class Msg>
    std::pair<Spinner, Cmd<Msg>> Update(const SpinnerTickMsg& msg) const {
        if (msg.id != id_ || (msg.tag > 0 && msg.tag != tag_)) return {*this, Cmd<Msg>{}};
        Spinner next = *this;
        next.frame_ = (frame_ + 1) % frames_->size();
        next.tag_ = tag_ + 1;
        SpinnerTickMsg follow{id_, next.tag_};
        return {next, tui::Tick<Msg>(interval_, [follow] { return follow; })};
    }

private:
    // Shared and never changed: a model that holds a spinner is copied on every
    // update, ten times a second while it turns.
    std::shared_ptr<const std::vector<std::string>> frames_;
    std::chrono::milliseconds interval_;
    Style style_;
    int id_;
    int tag_ = 0;
    std::size_t frame_ = 0;
};

}  // namespace orvanta::tui
