/*
 * Opens a loopback TCP socket on port 0 so that the kernel picks a free port, then reads the
 * chosen port back with getsockname. Accept waits with poll before accepting, so a test can bound
 * the wait. Every failure of the socket itself throws ServerError with the errno text.
 */
#include "listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon.hpp"

namespace orvanta::testkit {
namespace {

[[noreturn]] void Fail(const char* what) {
    // Relies on errno still holding the code of the call that failed.
    throw ServerError(std::string("listener on 127.0.0.1: ") + what + ": " + std::strerror(errno));
}

}  // namespace

Listener::Listener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) Fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays zero from the value-initialisation above, which asks the kernel for any free
    // port.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const char* failed = nullptr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0)
        failed = "bind";
    else if (::listen(fd_, backlog) != 0)
        failed = "listen";
    else if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        failed = "getsockname";
    if (failed) {
        // close may overwrite errno, so it is saved and restored to keep the message about bind,
        // listen or getsockname.
        const int saved = errno;
        ::close(fd_);
        errno = saved;
        Fail(failed);
    }
    port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
    ::close(fd_);
}

std::string Listener::URL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

bool Listener::WaitPending(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both give false.
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

int Listener::Accept(std::chrono::milliseconds limit) {
    if (!WaitPending(limit)) return -1;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A client that gave up between the poll and the accept is no connection.
    if (conn < 0 && errno != ECONNABORTED && errno != EAGAIN && errno != EINTR) Fail("accept");
    // An aborted or interrupted accept returns -1, the same as a timeout, so the caller must check
    // for -1 either way.
    return conn;
}

}  // namespace orvanta::testkit
