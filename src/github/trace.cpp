/*
 * Writes the one-line trace of an ended request and numbers the client's connections. onOpenSocket
 * opens every socket itself, counts it and remembers that count under its descriptor.
 * onRequestReady, as a request is about to go, finds the remembered socket whose local port
 * matches and stores port to number. `name` later turns the port kept in the request's info into
 * "#N", after the socket may be gone. Both callbacks swallow exceptions, since they are called
 * from C.
 */
#include "github/trace.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include <fmt/format.h>

#include "support/text.hpp"

namespace orvanta::github::detail {

std::string traceLine(const RequestTrace& r) {
    const long version = r.httpVersion;
    // Versions at or above the HTTP/3 or HTTP/2 constants map to those names; 0 or any other value
    // shows "-".
    const char* protocol = version >= CURL_HTTP_VERSION_3     ? "HTTP/3"
                           : version >= CURL_HTTP_VERSION_2_0 ? "HTTP/2"
                           : version == CURL_HTTP_VERSION_1_1 ? "HTTP/1.1"
                           : version == CURL_HTTP_VERSION_1_0 ? "HTTP/1.0"
                                                              : "-";
    // With `neverConnected` the connection shows "nenhuma" with no suffix; otherwise it shows the
    // number plus " reaproveitada" or " nova".
    std::string line = fmt::format("api: GET {} status={} protocolo={} conexão={}{} recebidos={} tempo={}ms",
                                   r.URL, r.status == 0 ? std::string("-") : std::to_string(r.status),
                                   protocol, r.neverConnected ? std::string("nenhuma") : r.connection,
                                   r.neverConnected ? ""
                                   : r.reused       ? " reaproveitada"
                                                    : " nova",
                                   r.received, r.millis);
    // The header value comes from the server, so it is cut to 20 characters.
    if (!r.limitLeft.empty()) line += " limite-restante=" + support::Shorten(r.limitLeft, 20);
    // Stripping the whole line also covers the URL and the connection name.
    return support::StripControl(line);
}

namespace {

/// Gives `key` the number `number`, in place of any it had.
template <typename Key>
void setNumber(std::vector<std::pair<Key, unsigned>>& numbers, Key key, unsigned number) {
    // A later number for the same key replaces the earlier one, so a reused descriptor or port
    // takes its newest connection's number.
    auto it = std::find_if(numbers.begin(), numbers.end(), [key](const auto& n) { return n.first == key; });
    if (it != numbers.end()) {
        it->second = number;
    } else {
        numbers.emplace_back(key, number);
    }
}

/// The local port of socket `fd`, or -1 when it is not an open IP socket.
long portOf(curl_socket_t fd) {
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    // A closed or reused descriptor fails here or reports another port, so it never matches by
    // mistake as -1.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return -1;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return -1;
}

}  // namespace

curl_socket_t ConnectionNumbers::onOpenSocket(void* self, curlsocktype /*purpose*/,
                                              curl_sockaddr* addr) noexcept {
    // SOCK_CLOEXEC keeps the socket out of programs started by exec; a failed socket goes back to
    // libcurl unchanged.
    const curl_socket_t fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    auto* n = static_cast<ConnectionNumbers*>(self);
    // Numbers start at 1 and advance even when remembering fails below, so numbers stay unique.
    const unsigned number = ++n->opened_;
    try {
        setNumber(n->sockets_, fd, number);
    } catch (...) {  // the trace only loses the connection's number
    }
    return fd;
}

int ConnectionNumbers::onRequestReady(void* self, char* /*remoteIp*/, char* /*localIp*/, int /*remotePort*/,
                                      int localPort) noexcept {
    auto* n = static_cast<ConnectionNumbers*>(self);
    try {
        for (const auto& [fd, number] : n->sockets_) {
            if (portOf(fd) != localPort) continue;
            setNumber(n->ports_, static_cast<long>(localPort), number);
            break;
        }
    } catch (...) {  // the trace only loses the connection's number
    }
    // Always OK: a lost number never stops the request.
    return CURL_PREREQFUNC_OK;
}

std::string ConnectionNumbers::name(long port) const {
    for (const auto& [p, number] : ports_) {
        if (p == port) return fmt::format("#{}", number);
    }
    return "?";
}

}  // namespace orvanta::github::detail
