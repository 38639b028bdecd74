/*
 * Implements the event loop's machinery: an eventfd that worker threads write to so that poll
 * wakes, a set of worker threads that joins finished ones lazily and all of them at the end, and
 * the Loop that gathers keys, resizes, timers and wake-ups. Wait first takes the timers and
 * decoder deadlines now due, and returns when it has gathered anything. Otherwise it sleeps in
 * poll on the terminal input, the signal descriptor and the waker until the earliest deadline,
 * then goes round again.
 */
#include "tui/loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "support/signals.hpp"
#include "support/system.hpp"
#include "tui/program.hpp"

namespace orvanta::tui::detail {

support::Result<std::shared_ptr<Waker>> Waker::Create() {
    // EFD_NONBLOCK keeps Wake and Drain from ever blocking: a read of a zero counter returns at
    // once instead of stalling the loop.
    support::Fd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd)
        return support::Fail(
            support::Errorf("não foi possível preparar o terminal: {}", support::ErrnoText(errno)));
    return std::shared_ptr<Waker>(new Waker(std::move(fd)));
}

void Waker::Wake() noexcept {
    // Each write adds one to the eventfd counter, so several wakes before a Drain merge into one
    // readable event.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void Waker::Drain() noexcept {
    std::uint64_t count = 0;
    // One read returns the whole counter and resets it to zero, so poll stops reporting the
    // descriptor until the next Wake.
    [[maybe_unused]] ssize_t n = ::read(fd_.get(), &count, sizeof count);
}

Workers::~Workers() {
    Finish();
}

void Workers::joinEnded() {
    // An ended thread has only to return from its last lock: the join is brief.
    for (std::uint64_t id : ended_) {
        auto it = threads_.find(id);
        if (it == threads_.end()) continue;
        it->second.join();
        threads_.erase(it);
    }
    ended_.clear();
}

void Workers::Start(std::move_only_function<void()> work) {
    std::lock_guard lock(mu_);
    // Joining the finished workers before adding one keeps threads_ from growing with dead threads
    // over a long run.
    joinEnded();
    const std::uint64_t id = nextId_++;
    threads_.emplace(id, std::thread([this, id, work = std::move(work)]() mutable {
                         {
                             // The scope closes before the id is recorded, so a worker counts as
                             // ended only once it has left the ChildOwner.
                             support::ChildOwner::Scope scope(owner_);
                             work();
                         }
                         // The id is pushed under mu_ as the thread's last act, so the join in a
                         // later Start waits only for the thread to return.
                         std::lock_guard done(mu_);
                         ended_.push_back(id);
                     }));
}

void Workers::Finish(const std::function<void()>& wake) {
    if (finished_) return;
    finished_ = true;
    // Stopping the children and calling wake come before the joins, so workers blocked on a child
    // or an answer are released and the joins can finish.
    owner_.Stop();
    if (wake) wake();
    std::map<std::uint64_t, std::thread> threads;
    {
        std::lock_guard lock(mu_);
        // The threads are moved out under the lock and joined outside it, because an ending worker
        // takes mu_ to record its id.
        threads = std::move(threads_);
        threads_.clear();
    }
    for (auto& entry : threads) entry.second.join();
}

// renderer_ and size_ can read term_ here because members are initialised in declaration order,
// term_ first.
Loop::Loop(std::unique_ptr<Terminal> term, std::shared_ptr<Waker> waker, bool altScreen)
    : term_(std::move(term)),
      waker_(std::move(waker)),
      renderer_(altScreen, term_->Size().width, term_->Size().height),
      size_(term_->Size()) {}

support::Result<std::unique_ptr<Loop>> Loop::Open(const ProgramOptions& options,
                                                  std::shared_ptr<Waker> waker) {
    auto term = Terminal::Open(options);
    if (!term) return support::Fail(term.error());
    return std::unique_ptr<Loop>(new Loop(std::move(*term), std::move(waker), options.altScreen));
}

// The decoder gets steady_clock time as milliseconds since the clock's epoch; pollTimeout turns
// its deadline back into a time_point the same way.
KeyDecoder::Millis Loop::sinceEpoch(Clock::time_point t) {
    return std::chrono::duration_cast<KeyDecoder::Millis>(t.time_since_epoch());
}

std::uint64_t Loop::AddTimer(std::chrono::milliseconds delay) {
    std::uint64_t id = nextTimer_++;
    timers_.push(Due{Clock::now() + delay, id});
    return id;
}

void Loop::takeDue(Clock::time_point now, Events& ev) {
    // timers_ is a min-heap on (at, id): due timers come out earliest first, and two due at the
    // same instant in the order they were added.
    while (!timers_.empty() && timers_.top().at <= now) {
        ev.timers.push_back(timers_.top().id);
        timers_.pop();
    }
    for (auto& key : decoder_.Expire(sinceEpoch(now))) ev.keys.push_back(std::move(key));
}

int Loop::pollTimeout(Clock::time_point now) const {
    // Sleep until the next deadline; with none, until something happens.
    std::optional<Clock::time_point> deadline;
    if (!timers_.empty()) deadline = timers_.top().at;
    if (auto esc = decoder_.Deadline()) {
        Clock::time_point at{std::chrono::duration_cast<Clock::duration>(*esc)};
        if (!deadline || at < *deadline) deadline = at;
    }
    if (!deadline) return -1;
    // Rounded up, so a deadline 0.3 ms away gives 1 rather than 0 and poll does not wake early and
    // spin; a deadline already past gives 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

void Loop::takeSignals(Events& ev) {
    if (term_->TakeSignals()) {
        // Continued after a stop: the shell had the screen meanwhile.
        renderer_.Invalidate();
        ev.redraw = true;
    }
    WindowSizeMsg size = term_->Size();
    // A signal wake-up reports a resize only when the size really changed.
    if (size != size_) {
        size_ = size;
        renderer_.Resize(size.width, size.height);
        ev.resized = size;
    }
}

support::Result<void> Loop::readKeys(Events& ev) {
    char buf[4096];
    ssize_t n = ::read(term_->InputFd(), buf, sizeof buf);
    if (n > 0) {
        auto keys =
            decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), sinceEpoch(Clock::now()));
        for (auto& key : keys) ev.keys.push_back(std::move(key));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        return support::Fail(support::Errorf("erro ao ler o terminal: {}",
                                             n == 0 ? "o terminal foi fechado" : support::ErrnoText(errno)));
    }
    return {};
}

support::Result<Events> Loop::Wait() {
    Events ev;
    bool woke = false;
    for (;;) {
        auto now = Clock::now();
        takeDue(now, ev);
        // `woke` needs no event of its own: returning is enough, since the session takes the inbox
        // after every Wait.
        if (woke || ev.redraw || !ev.keys.empty() || !ev.timers.empty() || ev.resized) return ev;

        pollfd fds[3] = {
            {term_->InputFd(), POLLIN, 0}, {term_->SignalFd(), POLLIN, 0}, {waker_->Fd(), POLLIN, 0}};
        int rc = poll(fds, 3, pollTimeout(now));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return support::Fail(support::Errorf("erro ao ler o terminal: {}", support::ErrnoText(errno)));
        }
        if (fds[1].revents & POLLIN) takeSignals(ev);
        if (fds[2].revents & POLLIN) {
            waker_->Drain();
            woke = true;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (auto read = readKeys(ev); !read) return support::Fail(read.error());
        }
    }
}

support::Result<void> Loop::Draw(std::string_view view) {
    // Continued in the background, the program would draw over the shell's screen;
    // it draws again, whole, once a continue finds it in the foreground.
    if (!term_->InForeground()) return {};
    std::string bytes = renderer_.Frame(view);
    // An empty frame means nothing on screen changed, so nothing is written.
    if (bytes.empty()) return {};
    return term_->Write(bytes);
}

void Loop::Close() {
    term_->Restore(renderer_.Finish());
}

}  // namespace orvanta::tui::detail
