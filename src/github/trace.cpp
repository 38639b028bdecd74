#include "github/trace.hpp"

#include <sys/socket.h>

#include <algorithm>

#include <fmt/format.h>

#include "support/text.hpp"

namespace orvanta::github::detail {

std::string traceLine(const RequestTrace& r) {
    const long version = r.httpVersion;
    const char* protocol = version >= CURL_HTTP_VERSION_3     ? "HTTP/3"
                           : version >= CURL_HTTP_VERSION_2_0 ? "HTTP/2"
                           : version == CURL_HTTP_VERSION_1_1 ? "HTTP/1.1"
                           : version == CURL_HTTP_VERSION_1_0 ? "HTTP/1.0"
                                                              : "-";
    std::string line = fmt::format("api: GET {} status={} protocolo={} conexão={}{} recebidos={} tempo={}ms",
                                   r.URL, r.status == 0 ? std::string("-") : std::to_string(r.status),
                                   protocol, r.neverConnected ? std::string("nenhuma") : r.connection,
                                   r.neverConnected ? ""
                                   : r.reused       ? " reaproveitada"
                                                    : " nova",
                                   r.received, r.millis);
    if (!r.limitLeft.empty()) line += " limite-restante=" + support::Shorten(r.limitLeft, 20);
    return support::StripControl(line);
}

curl_socket_t ConnectionNumbers::onOpenSocket(void* self, curlsocktype /*purpose*/,
                                              curl_sockaddr* addr) noexcept {
    const curl_socket_t fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    auto* n = static_cast<ConnectionNumbers*>(self);
    const unsigned number = ++n->opened_;
    try {
        auto it = std::find_if(n->sockets_.begin(), n->sockets_.end(),
                               [fd](const auto& s) { return s.first == fd; });
        if (it != n->sockets_.end()) {
            it->second = number;
        } else {
            n->sockets_.emplace_back(fd, number);
        }
    } catch (...) {  // the trace only loses the connection's number
    }
    return fd;
}

std::string ConnectionNumbers::name(curl_socket_t fd) const {
    std::string name = "?";
    for (const auto& [s, number] : sockets_) {
        if (s == fd) name = fmt::format("#{}", number);
    }
    return name;
}

}  // namespace orvanta::github::detail
