#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvanta::tui {

/// What a model asks the program to do after an update: nothing, run a function
/// off the event loop and deliver its message, run one that hands back several
/// messages while it runs, deliver a message after a delay, run several commands
/// side by side, or end the program. A value that is moved, never copied: its
/// functions may own move-only values.
///
/// A command's function takes what it needs when the command is made (by value, or
/// by shared ownership) and touches nothing else; its messages are the only way its
/// results reach the model. A function that throws does not end the program: its
/// failure comes back to `Update` as a `CommandFailure` message when the model's
/// message type can hold one (otherwise the program ends with that failure).
///
/// When the program ends while a function still runs, the programs it started
/// through support::RunProcess are stopped with their process groups, the
/// program's `stopWork` wakes what else it waits on (the wizard cancels its
/// queries there), and what it still hands back is dropped; `Run` joins every
/// worker before it returns. A function that waits on something `stopWork` does
/// not end keeps `Run` from returning until it is done.
template <class Msg>
class Cmd {
public:
    using Fn = std::move_only_function<Msg()>;
    /// Hands one message to `Update` while a Stream's function still runs.
    using Post = std::function<void(Msg)>;
    using StreamFn = std::move_only_function<Msg(const Post& post)>;
    /// A function run on a worker thread; its message comes back to `Update`.
    struct Perform {
        Fn fn;
    };
    /// A function run on a worker thread that reports as it goes: what it hands to
    /// `post` reaches `Update` in that order, and its return value comes last. `post`
    /// may be called from threads the function starts, as long as the function
    /// returns only after they are done with it.
    struct Stream {
        StreamFn fn;
    };
    /// A function run by the event loop after `delay` (no thread sleeps for it);
    /// its message goes to `Update`.
    struct Timer {
        std::chrono::milliseconds delay;
        Fn fn;
    };
    /// Ends the program.
    struct End {};
    /// Commands run side by side.
    struct Many {
        std::vector<Cmd> cmds;
    };
    using Node = std::variant<std::monostate, Perform, Stream, Timer, End, Many>;

    /// No command.
    Cmd() = default;
    explicit Cmd(Node node) : node_(std::move(node)) {}
    Cmd(Cmd&&) noexcept = default;
    Cmd& operator=(Cmd&&) noexcept = default;
    Cmd(const Cmd&) = delete;
    Cmd& operator=(const Cmd&) = delete;

    bool Empty() const { return std::holds_alternative<std::monostate>(node_); }
    const Node& Get() const { return node_; }
    Node& Get() { return node_; }

private:
    Node node_;
};

/// Runs `fn` off the event loop; its result is the next message.
template <class Msg, class F>
Cmd<Msg> Perform(F&& fn) {
    return Cmd<Msg>(
        typename Cmd<Msg>::Node(typename Cmd<Msg>::Perform{typename Cmd<Msg>::Fn(std::forward<F>(fn))}));
}

/// Runs `fn(post)` off the event loop: each message it posts is delivered while it
/// runs, its result last.
template <class Msg, class F>
Cmd<Msg> Stream(F&& fn) {
    return Cmd<Msg>(
        typename Cmd<Msg>::Node(typename Cmd<Msg>::Stream{typename Cmd<Msg>::StreamFn(std::forward<F>(fn))}));
}

/// Delivers `fn()` after `delay`; a zero delay delivers it on the next turn of the loop.
template <class Msg, class F>
Cmd<Msg> Tick(std::chrono::milliseconds delay, F&& fn) {
    return Cmd<Msg>(
        typename Cmd<Msg>::Node(typename Cmd<Msg>::Timer{delay, typename Cmd<Msg>::Fn(std::forward<F>(fn))}));
}

/// Ends the program once the current update is drawn.
template <class Msg>
Cmd<Msg> Quit() {
    return Cmd<Msg>(typename Cmd<Msg>::Node(typename Cmd<Msg>::End{}));
}

/// Runs the commands side by side; each message is delivered when it is ready.
/// Empty commands are left out; a batch of one is that command. (Commands are
/// move-only: build the vector with push_back, or use the variadic form.)
template <class Msg>
Cmd<Msg> Batch(std::vector<Cmd<Msg>> cmds) {
    std::erase_if(cmds, [](const Cmd<Msg>& c) { return c.Empty(); });
    if (cmds.empty()) return {};
    if (cmds.size() == 1) return std::move(cmds.front());
    return Cmd<Msg>(typename Cmd<Msg>::Node(typename Cmd<Msg>::Many{std::move(cmds)}));
}

/// Runs the commands side by side: `Batch<Msg>(first, second, ...)`.
template <class Msg, class... C>
requires(sizeof...(C) >= 1 &&
         (std::same_as<std::remove_cvref_t<C>, Cmd<Msg>> && ...)) Cmd<Msg> Batch(C&&... cmds) {
    std::vector<Cmd<Msg>> all;
    all.reserve(sizeof...(C));
    (all.push_back(std::forward<C>(cmds)), ...);
    return Batch<Msg>(std::move(all));
}

/// The message of a command whose function threw instead of returning its message
/// (`what` is the exception's text). Models whose message type can hold it receive
/// it in `Update` like any other result; for the others the program ends with the
/// failure.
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
