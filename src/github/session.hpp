#pragma once

// Internal to the GitHub package: the HTTP session of a client, its connections,
// the requests on their way and their cancel.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/client.hpp"
#include "github/curl_api.hpp"
#include "support/text.hpp"

namespace orvanta::github::detail {

// What one answer may bring. A page of 100 repositories is well under a megabyte,
// so these stop only a server that sends without end (or a small compressed body
// that inflates without end), and they are checked while the bytes arrive.
inline constexpr std::size_t maxBodyBytes = std::size_t{32} << 20;     // after decompression
inline constexpr std::size_t maxHeaderBytes = std::size_t{256} << 10;  // every header line of one request

// Connections at once to the server (HTTP/2 carries every request on one).
inline constexpr long maxConnections = 6;

/// One request on its way: its easy handle and what its answer has brought so far.
struct Transfer {
    /// Why a callback ended the transfer early.
    enum class Stop { None, BodyTooLarge, HeadersTooLarge, NoMemory, Cancelled, TooSlow, TooLong };

    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::size_t headerBytes = 0;
    Stop stopped = Stop::None;
    Response resp;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool active = false;  // in the multi handle
    bool ended = false;   // libcurl reported its end
    CURLcode result = CURLE_OK;
    std::size_t index = 0;  // which request of a `PageFetch`
    // Set by `finish` when GitHub refused the answer for a rate limit and said how
    // long to wait (Retry-After).
    std::optional<std::chrono::seconds> retryAfter;

    // The bytes received as they came over the wire (body before decompression,
    // so a trickle of compressed bytes cannot count as more), across redirects.
    std::uint64_t wireBody = 0;  // body bytes of the hops before the current one
    std::uint64_t hopBody = 0;   // body bytes of the current hop
    // The running window of the low-speed check: when it began and what had
    // come by then.
    std::chrono::steady_clock::time_point windowStart{};
    std::uint64_t windowBytes = 0;
    std::chrono::steady_clock::time_point started{};  // for the bound on the whole answer

    std::uint64_t received() const { return wireBody + hopBody + headerBytes; }

    static int onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) noexcept {
        auto* t = static_cast<Transfer*>(self);
        const auto now = static_cast<std::uint64_t>(dlnow < 0 ? 0 : dlnow);
        // libcurl counts each hop of a redirect from zero.
        if (now < t->hopBody) t->wireBody += t->hopBody;
        t->hopBody = now;
        return 0;
    }

    /// Sizes the body buffer once from Content-Length instead of letting it grow
    /// chunk by chunk. Only a hint: the body may be compressed, and a hostile
    /// length must not make us allocate more than a sane answer would need.
    void reserveBody(std::string_view length) {
        std::size_t bytes = 0;
        for (char ch : length) {
            if (ch < '0' || ch > '9' || bytes > maxBodyBytes) return;
            bytes = bytes * 10 + static_cast<std::size_t>(ch - '0');
        }
        if (bytes <= maxBodyBytes) body.reserve(bytes);
    }

    // libcurl calls these from C: nothing may be thrown through it. Returning a
    // count other than the one given ends the transfer with a write error, which
    // `finish` then reports from `stopped`.
    static std::size_t onBody(char* data, std::size_t size, std::size_t n, void* self) noexcept {
        auto* t = static_cast<Transfer*>(self);
        const std::size_t bytes = size * n;
        if (bytes > maxBodyBytes - t->body.size()) {
            t->stopped = Stop::BodyTooLarge;
            return 0;
        }
        try {
            t->body.append(data, bytes);
        } catch (...) {
            t->stopped = Stop::NoMemory;
            return 0;
        }
        return bytes;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* self) noexcept {
        auto* t = static_cast<Transfer*>(self);
        const std::size_t bytes = size * n;
        t->headerBytes += bytes;
        if (t->headerBytes > maxHeaderBytes) {
            t->stopped = Stop::HeadersTooLarge;
            return 0;
        }
        try {
            t->header(std::string_view(data, bytes));
        } catch (...) {
            t->stopped = Stop::NoMemory;
            return 0;
        }
        return bytes;
    }

    /// Keeps one header line of the answer.
    void header(std::string_view line) {
        // A new status line starts a new response (after a redirect): forget the old headers.
        if (line.starts_with("HTTP/")) {
            resp.Headers.clear();
            return;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            auto& [key, value] =
                resp.Headers.emplace_back(support::AsciiLower(support::TrimSpace(line.substr(0, colon))),
                                          std::string(support::TrimSpace(line.substr(colon + 1))));
            if (key == "content-length") reserveBody(value);
        }
    }
};

/// How slowly an answer may arrive (see `ClientOptions::minBytes`).
struct SpeedLimits {
    std::uint64_t minBytes = 1024;
    std::chrono::milliseconds minBytesTime = std::chrono::minutes(1);
    std::chrono::milliseconds maxAnswerTime = std::chrono::minutes(5);
};

/// Every request of a client goes through one multi handle, so all share its
/// connections: the ones of a listing's first page carry the pages fetched side
/// by side. Keeps the easy handles for reuse. Used from the request thread only,
/// but for `cancel`, which any thread may call.
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    /// Makes the multi handle and the TLS sessions its handles share; false when
    /// libcurl could not make the multi handle.
    bool open(const CurlFns& api);

    /// An idle transfer, made on first need and handed to `configure` then;
    /// nullptr when libcurl cannot make one.
    Transfer* acquire(const std::function<void(Transfer&)>& configure);
    /// Takes `t` out of the multi handle (ending it if on its way) and frees its answer.
    void release(Transfer* t);
    /// Puts the prepared `t` on its way; false when libcurl refused it.
    bool add(Transfer& t);

    /// Moves every transfer on; marks those that ended. Waits for the network up to
    /// `waitMs` when nothing has ended. A failure of the multi handle itself ends
    /// every transfer on its way with that failure.
    void pump(int waitMs);

    /// Ends every transfer on its way at the next `pump`, and wakes a `pump` waiting.
    void cancel() noexcept;
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    /// TLS sessions shared by every easy handle, so that the connections after the
    /// first resume its handshake; nullptr when libcurl made none.
    CURLSH* share() const { return share_; }

    SpeedLimits limits{};

private:
    void checkSpeed();
    bool abortIfCancelled();
    bool collect();

    const CurlFns* curl_ = nullptr;
    CURLM* multi_ = nullptr;
    // Used from the request thread only: no locks.
    CURLSH* share_ = nullptr;
    std::vector<std::unique_ptr<Transfer>> transfers_;  // easy handles, kept for reuse
    std::vector<Transfer*> idle_;
    // Set by `cancel` from any thread; the only member another thread touches
    // besides `multi_`, whose wakeup call libcurl allows from anywhere.
    std::atomic<bool> cancelled_{false};
};

}  // namespace orvanta::github::detail
