#pragma once

// Internal to the GitHub package: the request trace that `ClientOptions::trace`
// receives, one line per request, and the numbering of connections it shows.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "github/curl_api.hpp"

namespace orvanta::github::detail {

/// What the trace tells of one ended request. Never the token, a body or
/// another header.
struct RequestTrace {
    std::string URL{};            // client_secret redacted
    long status = 0;              // 0: no answer
    long httpVersion = 0;         // libcurl's CURL_HTTP_VERSION_*
    std::string connection{};     // "#N", or "?" when its socket was not seen open
    bool neverConnected = false;  // refused, unresolved, or no answer to the connect in time
    bool reused = false;
    std::uint64_t received = 0;  // bytes, as they came over the wire
    std::int64_t millis = 0;
    std::string limitLeft{};  // X-RateLimit-Remaining; empty when absent
};

/// The trace line of `r`, control characters taken out.
std::string traceLine(const RequestTrace& r);

/// Numbers the client's connections as their sockets open, since libcurl 7.88
/// names none. Owned by the client, used from its request thread only.
///
/// A request's connection is named by its local port, learnt while the
/// connection is surely open: libcurl may close it as the request ends (a
/// "Connection: close", a full connection cache), and its socket is gone by the
/// time the trace is written, while the port stays in the request's info.
class ConnectionNumbers {
public:
    /// libcurl's CURLOPT_OPENSOCKETFUNCTION, with a ConnectionNumbers as its data.
    static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* addr) noexcept;
    /// libcurl's CURLOPT_PREREQFUNCTION (a connection, new or reused, is about to
    /// carry a request), with a ConnectionNumbers as its data.
    static int onRequestReady(void* self, char* remoteIp, char* localIp, int remotePort,
                              int localPort) noexcept;

    /// "#N" for the connection that had local port `port` when it carried a
    /// request; "?" when none was seen.
    std::string name(long port) const;

private:
    // The socket a connection opened last under that descriptor names it.
    std::vector<std::pair<curl_socket_t, unsigned>> sockets_;
    // Local port -> number, as seen when a request was about to go.
    std::vector<std::pair<long, unsigned>> ports_;
    unsigned opened_ = 0;
};

}  // namespace orvanta::github::detail
