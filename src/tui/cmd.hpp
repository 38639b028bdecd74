#pragma once

#include <chrono>
#include <concepts>
#include <string>
#include <type_traits>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

namespace orvanta::tui {

/// What a model asks the program to do after an update: nothing, run a function
/// off the event loop and deliver its message, deliver a message after a delay,
/// run several commands side by side, or end the program. A plain value.
template <class Msg>
class Cmd {
public:
    /// A function run on a worker thread; its message comes back to `Update`.
    struct Perform {
        std::function<Msg()> fn;
    };
    /// A message delivered by the event loop after `delay` (no thread sleeps for it).
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<Msg()> fn;
    };
    /// Ends the program.
    struct End {};
    /// Commands run side by side.
    struct Many {
        std::vector<Cmd> cmds;
    };
    using Node = std::variant<std::monostate, Perform, Timer, End, Many>;

    /// No command.
    Cmd() = default;
    explicit Cmd(Node node) : node_(std::move(node)) {}

    bool Empty() const { return std::holds_alternative<std::monostate>(node_); }
    const Node& Get() const { return node_; }

private:
    Node node_;
};

/// Runs `fn` off the event loop; its result is the next message.
template <class Msg, class F>
Cmd<Msg> Perform(F&& fn) {
    return Cmd<Msg>(
        typename Cmd<Msg>::Node(typename Cmd<Msg>::Perform{std::function<Msg()>(std::forward<F>(fn))}));
}

/// Delivers `fn()` after `delay`; a zero delay delivers it on the next turn of the loop.
template <class Msg, class F>
Cmd<Msg> Tick(std::chrono::milliseconds delay, F&& fn) {
    return Cmd<Msg>(
        typename Cmd<Msg>::Node(typename Cmd<Msg>::Timer{delay, std::function<Msg()>(std::forward<F>(fn))}));
}

/// Ends the program once the current update is drawn.
template <class Msg>
Cmd<Msg> Quit() {
    return Cmd<Msg>(typename Cmd<Msg>::Node(typename Cmd<Msg>::End{}));
}

/// Runs the commands side by side; each message is delivered when it is ready.
/// Empty commands are left out; a batch of one is that command.
template <class Msg>
Cmd<Msg> Batch(std::vector<Cmd<Msg>> cmds) {
    std::erase_if(cmds, [](const Cmd<Msg>& c) { return c.Empty(); });
    if (cmds.empty()) return {};
    if (cmds.size() == 1) return std::move(cmds.front());
    return Cmd<Msg>(typename Cmd<Msg>::Node(typename Cmd<Msg>::Many{std::move(cmds)}));
}

/// Runs the commands side by side: `Batch<Msg>(first, second, ...)`.
template <class Msg, class... C>
    requires(sizeof...(C) > 1 && (std::same_as<std::remove_cvref_t<C>, Cmd<Msg>> && ...))
Cmd<Msg> Batch(C&&... cmds) {
    std::vector<Cmd<Msg>> all;
    all.reserve(sizeof...(C));
    (all.push_back(std::forward<C>(cmds)), ...);
    return Batch<Msg>(std::move(all));
}

/// The message of a command that threw instead of returning its message. Models
/// whose message type can hold it receive it in `Update` like any other result;
/// for the others the program ends with the failure.
struct CommandFailure {
    std::string what;
};

/// What `Update` returns: the next model and at most one command.
template <class Model, class Msg>
struct Step {
    Model model;
    Cmd<Msg> cmd{};
};

}  // namespace orvanta::tui
