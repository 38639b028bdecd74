#include "github/session.hpp"

#include <cstdio>

namespace orvanta::github::detail {

Session::~Session() {
    if (curl_ == nullptr) return;
    for (auto& t : transfers_) {
        if (t->active) curl_->multiRemove(multi_, t->easy);
        curl_->slistFreeAll(t->headers);
        curl_->easyCleanup(t->easy);
    }
    if (multi_ != nullptr) curl_->multiCleanup(multi_);
    if (share_ != nullptr) curl_->shareCleanup(share_);
}

bool Session::open(const CurlFns& api) {
    curl_ = &api;
    share_ = api.shareInit();
    if (share_ != nullptr) api.shareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    multi_ = api.multiInit();
    if (multi_ == nullptr) return false;
    api.multiSetopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    api.multiSetopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, maxConnections);
    api.multiSetopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, maxConnections);
    // Unset, the cache of idle connections is four per request held, so a request
    // made alone would close those a walk side by side opened, and the next walk
    // would open them again (a TLS handshake each).
    api.multiSetopt(multi_, CURLMOPT_MAXCONNECTS, maxConnections);
    return true;
}

Transfer* Session::acquire(const std::function<void(Transfer&)>& configure) {
    if (!idle_.empty()) {
        Transfer* t = idle_.back();
        idle_.pop_back();
        return t;
    }
    auto t = std::make_unique<Transfer>();
    t->easy = curl_->easyInit();
    if (t->easy == nullptr) return nullptr;
    configure(*t);
    try {
        transfers_.push_back(std::move(t));
    } catch (...) {
        curl_->easyCleanup(t->easy);
        throw;
    }
    idle_.reserve(transfers_.size());  // so that `release` never allocates
    return transfers_.back().get();
}

void Session::release(Transfer* t) {
    if (t->active) curl_->multiRemove(multi_, t->easy);
    t->active = false;
    curl_->easySetopt(t->easy, CURLOPT_HTTPHEADER, nullptr);
    curl_->slistFreeAll(t->headers);
    t->headers = nullptr;
    t->body = std::string();
    t->resp = Response{};
    idle_.push_back(t);
}

bool Session::add(Transfer& t) {
    if (curl_->multiAdd(multi_, t.easy) != CURLM_OK) return false;
    t.active = true;
    return true;
}

void Session::cancel() noexcept {
    cancelled_.store(true, std::memory_order_release);
    if (curl_ != nullptr && multi_ != nullptr) curl_->multiWakeup(multi_);
}

/// Moves every transfer on; marks those that ended. Waits for the network up to
/// `waitMs` when nothing has ended. A failure of the multi_ handle itself ends
/// every transfer on its way with that failure.
void Session::pump(int waitMs) {
    if (abortIfCancelled()) return;
    int running = 0;
    CURLMcode mc = curl_->multiPerform(multi_, &running);
    if (mc == CURLM_OK && !collect()) mc = curl_->multiPoll(multi_, nullptr, 0, waitMs, nullptr);
    // A cancel wakes the poll above (or the next one, when it came before it).
    if (abortIfCancelled()) return;
    if (mc == CURLM_OK) mc = curl_->multiPerform(multi_, &running);
    if (mc == CURLM_OK) {
        collect();
        checkSpeed();
        return;
    }
    for (auto& t : transfers_) {
        if (!t->active || t->ended) continue;
        t->ended = true;
        t->result = CURLE_RECV_ERROR;
        std::snprintf(t->errbuf, sizeof t->errbuf, "%s", curl_->multiStrerror(mc));
    }
}

/// Ends each transfer that received less than `limits.minBytes` in its last window
/// of `limits.minBytesTime`. libcurl's own low-speed check averages over a few seconds,
/// so a server sending short bursts a minute apart would pass it; fixed windows
/// leave no such gap. Windows each just met still add up to no end (1 KiB a
/// minute), so the whole answer has a bound of its own too.
void Session::checkSpeed() {
    const auto at = std::chrono::steady_clock::now();
    for (auto& t : transfers_) {
        if (t->active && !t->ended && at - t->started >= limits.maxAnswerTime) {
            t->ended = true;
            t->result = CURLE_OPERATION_TIMEDOUT;
            t->stopped = Transfer::Stop::TooLong;
            continue;
        }
        if (!t->active || t->ended || at - t->windowStart < limits.minBytesTime) continue;
        const std::uint64_t got = t->received();
        if (got - t->windowBytes < limits.minBytes) {
            t->ended = true;
            t->result = CURLE_OPERATION_TIMEDOUT;
            t->stopped = Transfer::Stop::TooSlow;
            continue;
        }
        t->windowStart = at;
        t->windowBytes = got;
    }
}

/// After `Cancel`, marks every transfer on its way as ended by it; true then.
bool Session::abortIfCancelled() {
    if (!cancelled_.load(std::memory_order_acquire)) return false;
    for (auto& t : transfers_) {
        if (!t->active || t->ended) continue;
        t->ended = true;
        t->result = CURLE_ABORTED_BY_CALLBACK;
        t->stopped = Transfer::Stop::Cancelled;
    }
    return true;
}

/// Marks the transfers_ that libcurl reports as ended; true when any did.
bool Session::collect() {
    bool any = false;
    int left = 0;
    while (CURLMsg* msg = curl_->multiInfoRead(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* priv = nullptr;
        curl_->easyGetinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
        auto* t = static_cast<Transfer*>(priv);
        if (t == nullptr) continue;
        t->ended = true;
        t->result = msg->data.result;
        any = true;
    }
    return any;
}

}  // namespace orvanta::github::detail
