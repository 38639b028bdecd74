#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/signals.hpp"
#include "support/system.hpp"
#include "tui/key.hpp"
#include "tui/renderer.hpp"
#include "tui/terminal.hpp"

// The parts of the event loop that do not depend on the model's type. Program
// code uses tui::Run (program.hpp); these are its machinery.
namespace orvanta::tui::detail {

/// Wakes the event loop from worker threads. It lives as long as the last worker
/// that may still post, so a worker that finishes after the program ended
/// writes into a still open descriptor that nobody reads.
class Waker {
public:
    static support::Result<std::shared_ptr<Waker>> Create();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    void Wake() noexcept;
    void Drain() noexcept;
    int Fd() const { return fd_.get(); }

private:
    explicit Waker(support::Fd fd) : fd_(std::move(fd)) {}
    support::Fd fd_;
};

/// The worker threads of one program run, owned and joined: none outlives the
/// run, and a finished one is joined when the next one starts, so that a run of
/// many commands keeps no more threads than it has running ones. Each runs as the
/// run's ChildOwner, so that the programs it starts can be stopped when the run ends.
class Workers {
public:
    Workers() = default;
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    /// Runs `work` (which must not throw) on a thread of its own. Throws
    /// std::system_error when no thread can be had.
    void Start(std::move_only_function<void()> work);

    /// Ends the run's work: stops the programs that the workers started, with their
    /// process groups, and refuses new ones; calls `wake` for whatever else they
    /// wait on (a query waiting for its answer); then joins every worker. Once only;
    /// the destructor calls it if nobody did.
    void Finish(const std::function<void()>& wake = {});

    /// Threads started and not joined yet: the running ones, and those that ended
    /// since the last Start.
    std::size_t Held() {
        std::lock_guard lock(mu_);
        return threads_.size();
    }

private:
    // Joins the threads that have ended; with mu_ held.
    void joinEnded();

    support::ChildOwner owner_;
    std::mutex mu_;
    std::map<std::uint64_t, std::thread> threads_;
    std::vector<std::uint64_t> ended_;  // threads whose work is done, not joined yet
    std::uint64_t nextId_ = 0;
    bool finished_ = false;
};

/// The messages that worker threads hand back to the loop, in arrival order.
/// Once closed (the program has ended) it drops what is posted.
template <class Msg>
class Inbox {
public:
    explicit Inbox(std::shared_ptr<Waker> waker) : waker_(std::move(waker)) {}

    void Post(Msg msg) {
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            queue_.push_back(std::move(msg));
        }
        waker_->Wake();
    }
    void Close() {
        std::deque<Msg> dropped;  // destroyed outside the lock
        std::lock_guard lock(mu_);
        closed_ = true;
        dropped.swap(queue_);
    }
    /// A command that threw: the program ends with this failure.
    void Fail(std::string what) {
        {
            std::lock_guard lock(mu_);
            if (!failure_) failure_ = std::move(what);
        }
        waker_->Wake();
    }
    std::deque<Msg> Take() {
        std::lock_guard lock(mu_);
        return std::exchange(queue_, {});
    }
    std::optional<std::string> Failure() {
        std::lock_guard lock(mu_);
        return failure_;
    }

private:
    std::mutex mu_;
    std::deque<Msg> queue_;
    std::optional<std::string> failure_;
    bool closed_ = false;
    std::shared_ptr<Waker> waker_;
};

/// What woke the loop.
struct Events {
    std::vector<KeyMsg> keys;
    std::optional<WindowSizeMsg> resized;
    std::vector<std::uint64_t> timers;  // due timers, earliest first
    bool redraw = false;                // the screen must be drawn whole
};

/// The terminal, the key decoder, the renderer and the timers of one program run.
/// Waits without spinning: it sleeps in poll() until a key, a resize, a worker's
/// message or the next deadline (a timer, or a lone ESC waiting for its sequence).
class Loop {
public:
    static support::Result<std::unique_ptr<Loop>> Open(const ProgramOptions& options,
                                                       std::shared_ptr<Waker> waker);

    WindowSizeMsg Size() const { return size_; }
    /// A timer due `delay` from now; its id comes back in `Events::timers`.
    std::uint64_t AddTimer(std::chrono::milliseconds delay);
    support::Result<Events> Wait();
    support::Result<void> Draw(std::string_view view);
    /// Leaves the last frame as the options say and restores the terminal.
    void Close();

private:
    using Clock = std::chrono::steady_clock;
    struct Due {
        Clock::time_point at;
        std::uint64_t id;
        bool operator>(const Due& o) const { return at != o.at ? at > o.at : id > o.id; }
    };

    Loop(std::unique_ptr<Terminal> term, std::shared_ptr<Waker> waker, bool altScreen);
    static KeyDecoder::Millis sinceEpoch(Clock::time_point t);
    // The steps of one Wait: the timers and lone ESCs now due, how long poll may
    // sleep, a resize or continue, and the bytes the terminal has for the decoder.
    void takeDue(Clock::time_point now, Events& ev);
    int pollTimeout(Clock::time_point now) const;
    void takeSignals(Events& ev);
    support::Result<void> readKeys(Events& ev);

    std::unique_ptr<Terminal> term_;
    std::shared_ptr<Waker> waker_;
    KeyDecoder decoder_;
    Renderer renderer_;
    WindowSizeMsg size_;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> timers_;
    std::uint64_t nextTimer_ = 1;
};

}  // namespace orvanta::tui::detail
