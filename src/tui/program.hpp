#pragma once

#include <concepts>
#include <exception>
#include <functional>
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
support::Result<M> Run(M model, ProgramOptions options = {}) {
    using Msg = typename M::Msg;
    using Fn = typename Cmd<Msg>::Fn;
    auto waker = detail::Waker::Create();
    if (!waker) return support::Fail(waker.error());
    auto opened = detail::Loop::Open(options, *waker);
    if (!opened) return support::Fail(opened.error());
    detail::Loop& loop = **opened;
    auto inbox = std::make_shared<detail::Inbox<Msg>>(*waker);
    detail::Workers workers;

    std::optional<support::Error> failure;
    try {
        std::map<std::uint64_t, Fn> timers;
        bool quit = false;
        std::function<void(Cmd<Msg> &&)> exec = [&](Cmd<Msg>&& cmd) {
            std::visit(detail::Overloaded{
                           [](std::monostate&) {},
                           [&](typename Cmd<Msg>::Perform& p) {
                               detail::startWorker<Msg>(workers, inbox, std::move(p.fn));
                           },
                           [&](typename Cmd<Msg>::Timer& t) {
                               timers.emplace(loop.AddTimer(t.delay), std::move(t.fn));
                           },
                           [&](typename Cmd<Msg>::End&) { quit = true; },
                           [&](typename Cmd<Msg>::Many& many) {
                               for (auto& c : many.cmds) {
                                   if (quit) break;
                                   exec(std::move(c));
                               }
                           },
                       },
                       cmd.Get());
        };
        // Only a message can change the view: a wake-up that brought none (a key
        // decoder still gathering a long paste) draws nothing.
        bool changed = true;
        auto update = [&](Msg msg) {
            if (quit) return;
            changed = true;
            Step<M, Msg> step = model.Update(msg);
            model = std::move(step.model);
            exec(std::move(step.cmd));
        };
        // A timer's function runs here, on the loop; it fails like a worker's.
        auto fire = [&](Fn& fn) {
            std::optional<Msg> msg;
            try {
                msg.emplace(fn());
            } catch (const std::exception& e) {
                detail::deliverFailure(*inbox, e.what());
            } catch (...) {
                detail::deliverFailure(*inbox, "exceção desconhecida");
            }
            if (msg) update(std::move(*msg));
        };

        exec(model.Init());
        update(Msg(loop.Size()));
        if (!quit) {
            if (auto drawn = loop.Draw(model.View()); !drawn) throw support::Error(drawn.error());
        }
        while (!quit) {
            auto events = loop.Wait();
            if (!events) throw support::Error(events.error());
            changed = events->redraw;
            if (events->resized) update(Msg(*events->resized));
            for (auto& key : events->keys) update(Msg(std::move(key)));
            for (auto id : events->timers) {
                auto it = timers.find(id);
                if (it == timers.end()) continue;
                Fn fn = std::move(it->second);
                timers.erase(it);
                fire(fn);
            }
            for (auto& msg : inbox->Take()) update(std::move(msg));
            if (auto failed = inbox->Failure())
                throw support::Errorf("erro num comando da tela: {}", *failed);
            if (quit && options.altScreen) break;  // the alternate screen goes away: no last frame
            if (!changed) continue;
            if (auto drawn = loop.Draw(model.View()); !drawn) throw support::Error(drawn.error());
        }
    } catch (const support::Error& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = support::Errorf("erro na tela: {}", e.what());
    } catch (...) {
        failure = support::Error("erro na tela: exceção desconhecida");
    }
    loop.Close();
    workers.Finish(options.stopWork);
    if (failure) return support::Fail(*failure);
    return model;
}

}  // namespace orvanta::tui
