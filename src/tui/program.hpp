#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/error.hpp"
#include "tui/cmd.hpp"
#include "tui/key.hpp"
#include "tui/loop.hpp"
#include "tui/terminal.hpp"

namespace orvanta::tui {

/// A model of a full-screen program: a plain value with its message type `Msg`
/// (a std::variant that holds at least KeyMsg and WindowSizeMsg), the first
/// command, an update that returns the next model and at most one command, and
/// the whole screen as text.
template <class M>
concept Model = std::copyable<M> && std::constructible_from<typename M::Msg, KeyMsg> &&
    std::constructible_from<typename M::Msg, WindowSizeMsg> &&
    requires(const M& m, const typename M::Msg& msg) {
    { m.Init() } -> std::same_as<Cmd<typename M::Msg>>;
    { m.Update(msg) } -> std::same_as<Step<M, typename M::Msg>>;
    { m.View() } -> std::convertible_to<std::string>;
};

namespace detail {

/// One visitor made of several lambdas.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

/// Hands a command's failure to the model when its messages can hold one; else
/// the run ends with it.
template <class Msg>
void deliverFailure(Inbox<Msg>& inbox, std::string what) noexcept {
    try {
        if constexpr (std::constructible_from<Msg, CommandFailure>)
            inbox.Post(Msg(CommandFailure{std::move(what)}));
        else
            inbox.Fail(std::move(what));
    } catch (...) {
        inbox.Fail("exceção ao entregar a falha de um comando");
    }
}

/// Runs `fn` on a worker of the run; its message, or its failure, goes to the inbox.
template <class Msg>
void startWorker(Workers& workers, const std::shared_ptr<Inbox<Msg>>& inbox, typename Cmd<Msg>::Fn fn) {
    auto work = [inbox, fn = std::move(fn)]() mutable noexcept {
        try {
            inbox->Post(fn());
        } catch (const std::exception& e) {
            deliverFailure(*inbox, e.what());
        } catch (...) {
            deliverFailure(*inbox, "exceção desconhecida");
        }
    };
    try {
        workers.Start(std::move(work));
    } catch (const std::exception& e) {
        deliverFailure(*inbox, std::string("não foi possível iniciar o comando: ") + e.what());
    }
}

/// One run of a model on an open loop: the commands it asks for, its timers, and
/// its messages, handed to `Update` one at a time on the calling thread.
template <class M>
class Session {
public:
    using Msg = typename M::Msg;
    using Fn = typename Cmd<Msg>::Fn;

    Session(M& model, Loop& loop, std::shared_ptr<Inbox<Msg>> inbox, Workers& workers, bool altScreen)
        : model_(model), loop_(loop), inbox_(std::move(inbox)), workers_(workers), altScreen_(altScreen) {}

    /// Runs until a command asks to quit. Throws support::Error when the terminal
    /// fails or a command's failure ends the run; what the model throws goes through.
    void Drive() {
        exec(model_.Init());
        update(Msg(loop_.Size()));
        if (!quit_) draw();
        while (!quit_) {
            auto events = loop_.Wait();
            if (!events) throw support::Error(events.error());
            changed_ = events->redraw;
            deliver(*events);
            if (auto failed = inbox_->Failure())
                throw support::Errorf("erro num comando da tela: {}", *failed);
            if (quit_ && altScreen_) break;  // the alternate screen goes away: no last frame
            if (changed_) draw();
        }
    }

private:
    void exec(Cmd<Msg>&& cmd) {
        std::visit(
            Overloaded{
                [](std::monostate&) {},
                [&](typename Cmd<Msg>::Perform& p) { startWorker<Msg>(workers_, inbox_, std::move(p.fn)); },
                [&](typename Cmd<Msg>::Stream& s) {
                    // The sink holds the inbox, not the session: it stays safe to call
                    // after the program ended (what it posts then is dropped).
                    typename Cmd<Msg>::Post post = [inbox = inbox_](Msg msg) { inbox->Post(std::move(msg)); };
                    startWorker<Msg>(
                        workers_, inbox_,
                        Fn([fn = std::move(s.fn), post = std::move(post)]() mutable { return fn(post); }));
                },
                [&](typename Cmd<Msg>::Timer& t) {
                    timers_.emplace(loop_.AddTimer(t.delay), std::move(t.fn));
                },
                [&](typename Cmd<Msg>::End&) { quit_ = true; },
                [&](typename Cmd<Msg>::Many& many) {
                    for (auto& c : many.cmds) {
                        if (quit_) break;
                        exec(std::move(c));
                    }
                },
            },
            cmd.Get());
    }

    void update(Msg msg) {
        if (quit_) return;
        changed_ = true;
        Step<M, Msg> step = model_.Update(msg);
        model_ = std::move(step.model);
        exec(std::move(step.cmd));
    }

    /// The messages of one wake-up, in order: a resize, the keys, the timers due,
    /// then what the workers handed back.
    void deliver(Events& events) {
        if (events.resized) update(Msg(*events.resized));
        for (auto& key : events.keys) update(Msg(std::move(key)));
        for (auto id : events.timers) fire(id);
        for (auto& msg : inbox_->Take()) update(std::move(msg));
    }

    // A timer's function runs here, on the loop; it fails like a worker's.
    void fire(std::uint64_t id) {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        Fn fn = std::move(it->second);
        timers_.erase(it);
        std::optional<Msg> msg;
        try {
            msg.emplace(fn());
        } catch (const std::exception& e) {
            deliverFailure(*inbox_, e.what());
        } catch (...) {
            deliverFailure(*inbox_, "exceção desconhecida");
        }
        if (msg) update(std::move(*msg));
    }

    void draw() {
        if (auto drawn = loop_.Draw(model_.View()); !drawn) throw support::Error(drawn.error());
    }

    M& model_;
    Loop& loop_;
    std::shared_ptr<Inbox<Msg>> inbox_;
    Workers& workers_;
    bool altScreen_;
    std::map<std::uint64_t, Fn> timers_;
    bool quit_ = false;
    // Only a message can change the view: a wake-up that brought none (a key
    // decoder still gathering a long paste) draws nothing.
    bool changed_ = true;
};

}  // namespace detail

/// Runs `model` as a full-screen program until a command asks to quit, and returns
/// the final model. The terminal is put back as it was on every way out. Fails
/// when the terminal cannot be opened or prepared (having changed nothing), when
/// reading or writing it fails, and when the model throws, or a command throws and
/// the model's messages cannot hold a CommandFailure.
///
/// The loop: `Init`'s command runs, a WindowSizeMsg arrives, then every key,
/// resize, timer and command result goes through `Update` one at a time, on the
/// calling thread; the view is redrawn after each batch of messages that changed it,
/// and whole after the program was stopped and continued.
///
/// Commands run on worker threads of the run. On the way out, after the terminal
/// is back, the programs that running commands started are stopped with their
/// process groups, `options.stopWork` wakes whatever else they wait on, and every
/// worker is joined: no thread of the run outlives it.
template <Model M>
support::Result<M> Run(M model, const ProgramOptions& options = {}) {
    using Msg = typename M::Msg;
    auto waker = detail::Waker::Create();
    if (!waker) return support::Fail(waker.error());
    auto opened = detail::Loop::Open(options, *waker);
    if (!opened) return support::Fail(opened.error());
    detail::Loop& loop = **opened;
    auto inbox = std::make_shared<detail::Inbox<Msg>>(*waker);
    detail::Workers workers;

    std::optional<support::Error> failure;
    try {
        detail::Session<M> session(model, loop, inbox, workers, options.altScreen);
        session.Drive();
    } catch (const support::Error& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = support::Errorf("erro na tela: {}", e.what());
    } catch (...) {
        failure = support::Error("erro na tela: exceção desconhecida");
    }
    inbox->Close();  // what workers hand back from now on goes nowhere
    loop.Close();
    workers.Finish(options.stopWork);
    if (failure) return support::Fail(*failure);
    return model;
}

}  // namespace orvanta::tui
