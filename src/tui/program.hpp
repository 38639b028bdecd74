#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <map>
#include <memory>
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

/// Runs `fn` on a thread of its own that nobody waits for: a command that never
/// ends cannot hold up the end of the program. What it captured it owns; its
/// message, if it comes after the program ended, is dropped.
template <class Msg>
void startWorker(std::shared_ptr<Inbox<Msg>> inbox, std::function<Msg()> fn) {
    std::thread([inbox = std::move(inbox), fn = std::move(fn)] {
        try {
            inbox->Post(fn());
        } catch (const std::exception& e) {
            inbox->Fail(e.what());
        } catch (...) {
            inbox->Fail("exceção desconhecida");
        }
    }).detach();
}

}  // namespace detail

/// Runs `model` as a full-screen program until a command asks to quit, and returns
/// the final model. The terminal is put back as it was on every way out. Fails
/// when the terminal cannot be opened or prepared (having changed nothing), when
/// reading or writing it fails, and when the model or a command throws.
///
/// The loop: `Init`'s command runs, a WindowSizeMsg arrives, then every key,
/// resize, timer and command result goes through `Update` one at a time, on the
/// calling thread; the view is redrawn after each batch of messages that changed it.
template <Model M>
support::Result<M> Run(M model, ProgramOptions options = {}) {
    using Msg = typename M::Msg;
    auto waker = detail::Waker::Create();
    if (!waker) return support::Fail(waker.error());
    auto opened = detail::Loop::Open(options, *waker);
    if (!opened) return support::Fail(opened.error());
    detail::Loop& loop = **opened;
    auto inbox = std::make_shared<detail::Inbox<Msg>>(*waker);

    try {
        std::map<std::uint64_t, std::function<Msg()>> timers;
        bool quit = false;
        std::function<void(const Cmd<Msg>&)> exec = [&](const Cmd<Msg>& cmd) {
            std::visit(
                detail::Overloaded{
                    [](const std::monostate&) {},
                    [&](const typename Cmd<Msg>::Perform& p) { detail::startWorker(inbox, p.fn); },
                    [&](const typename Cmd<Msg>::Timer& t) { timers.emplace(loop.AddTimer(t.delay), t.fn); },
                    [&](const typename Cmd<Msg>::End&) { quit = true; },
                    [&](const typename Cmd<Msg>::Many& many) {
                        for (const auto& c : many.cmds) {
                            if (quit) break;
                            exec(c);
                        }
                    },
                },
                cmd.Get());
        };
        auto update = [&](Msg msg) {
            if (quit) return;
            Step<M, Msg> step = model.Update(msg);
            model = std::move(step.model);
            exec(step.cmd);
        };

        exec(model.Init());
        update(Msg(loop.Size()));
        if (!quit) {
            if (auto drawn = loop.Draw(model.View()); !drawn) throw support::Error(drawn.error());
        }
        while (!quit) {
            auto events = loop.Wait();
            if (!events) throw support::Error(events.error());
            if (events->resized) update(Msg(*events->resized));
            for (auto& key : events->keys) update(Msg(std::move(key)));
            for (auto id : events->timers) {
                auto it = timers.find(id);
                if (it == timers.end()) continue;
                auto fn = std::move(it->second);
                timers.erase(it);
                update(fn());
            }
            for (auto& msg : inbox->Take()) update(std::move(msg));
            if (auto failure = inbox->Failure())
                throw support::Errorf("erro num comando da tela: {}", *failure);
            if (quit && options.altScreen) break;  // the alternate screen goes away: no last frame
            if (auto drawn = loop.Draw(model.View()); !drawn) throw support::Error(drawn.error());
        }
        loop.Close();
        return model;
    } catch (const support::Error& e) {
        loop.Close();
        return support::Fail(e);
    } catch (const std::exception& e) {
        loop.Close();
        return support::Fail(support::Errorf("erro na tela: {}", e.what()));
    } catch (...) {
        loop.Close();
        return support::Fail("erro na tela: exceção desconhecida");
    }
}

}  // namespace orvanta::tui
