#pragma once

// A bare TCP listener on 127.0.0.1, for the tests whose peer must misbehave at the
// socket level (a silent server, a full accept queue, a proxy that only listens).

#include <chrono>
#include <string>

namespace orvanta::testkit {

/// Listens on 127.0.0.1 at a port the kernel picks. Throws `ServerError` when the
/// socket cannot be made; the descriptors it hands out are the caller's to close.
class Listener {
public:
    explicit Listener(int backlog = 16);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const { return port_; }
    /// "http://127.0.0.1:<port>", without a trailing slash.
    std::string URL() const;
    /// True once a connection waits to be accepted, waiting up to `limit`.
    bool WaitPending(std::chrono::milliseconds limit) const;
    /// The next connection, or -1 when none came within `limit`. The bound keeps a
    /// test whose client never connects from hanging; a failure of the socket itself
    /// throws `ServerError`.
    int Accept(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace orvanta::testkit
