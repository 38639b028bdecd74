#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvanta::testkit {

/// A door that work waits at until the test opens it, so that the order of events
/// is set by the test rather than by how long something takes. Open() lets through
/// what waits now and later, until Close(). A wait gives up after `limit` (returning
/// false) only so that a failed test cannot leave a thread, or a server, stuck.
class Gate {
public:
    bool Wait(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [this] { return open_; });
    }
    void Open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    void Close() {
        std::lock_guard lock(mu_);
        open_ = false;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace orvanta::testkit
