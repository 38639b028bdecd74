#include "github/client.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "github/curl_api.hpp"
#include "github/link.hpp"
#include "github/one_thread.hpp"
#include "github/shown.hpp"
#include "github/trust.hpp"
#include "support/text.hpp"
#include "support/version.hpp"

namespace orvanta::github {

using detail::curl;
using detail::CurlFns;
using detail::maxShownChars;
using detail::ParsedURL;
using support::Error;
using support::Errorf;
using support::Fail;
using support::Result;

namespace {

constexpr std::string_view defaultAccept = "application/vnd.github.v3+json";

// What one answer may bring. A page of 100 repositories is well under a megabyte,
// so these stop only a server that sends without end (or a small compressed body
// that inflates without end), and they are checked while the bytes arrive.
constexpr std::size_t maxBodyBytes = std::size_t{32} << 20;     // after decompression
constexpr std::size_t maxHeaderBytes = std::size_t{256} << 10;  // every header line of one request

/// Percent-encoding of everything but RFC 3986's unreserved characters.
std::string percentEncode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool isLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

/// The API root to use, ending in "/". Plain http is accepted only for a loopback
/// host, so that the token never crosses a network in the clear.
Result<std::string> checkRoot(const CurlFns& api, std::string root) {
    if (root.empty()) return Fail("GITHUB_API_URL está vazia");
    ParsedURL url(api);
    if (!url.parse(root)) return Fail(fmt::format("GITHUB_API_URL inválida: {}", support::Quote(root)));
    const std::string scheme = support::AsciiLower(url.part(CURLUPART_SCHEME));
    const std::string host = support::AsciiLower(url.part(CURLUPART_HOST));
    if (scheme == "http" && !isLoopback(host)) {
        return Fail(
            fmt::format("GITHUB_API_URL {} usa http:// sem criptografia: o token só segue por http:// "
                        "para 127.0.0.1, ::1 ou localhost; use https://",
                        support::Quote(root)));
    }
    if (scheme != "https" && scheme != "http") {
        return Fail(fmt::format("GITHUB_API_URL inválida: {} (use https://)", support::Quote(root)));
    }
    if (!url.part(CURLUPART_QUERY).empty() || !url.part(CURLUPART_FRAGMENT).empty() ||
        !url.part(CURLUPART_USER).empty()) {
        return Fail(fmt::format("GITHUB_API_URL inválida: {} (sem usuário, consulta ou fragmento)",
                                support::Quote(root)));
    }
    if (root.back() != '/') root += '/';
    return root;
}

std::string encodeQuery(Query query) {
    std::stable_sort(query.begin(), query.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [key, value] : query) {
        if (value.empty() || value == "0") continue;
        out += out.empty() ? "" : "&";
        out += percentEncode(key);
        out += '=';
        out += percentEncode(value);
    }
    return out;
}

/// The address as error texts show it: a client_secret's value becomes REDACTED.
std::string redact(const std::string& url) {
    const auto q = url.find('?');
    if (q == std::string::npos) return url;
    std::string out = url.substr(0, q + 1);
    std::string_view rest = std::string_view(url).substr(q + 1);
    bool first = true;
    while (true) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        out += first ? "" : "&";
        first = false;
        out += pair.starts_with("client_secret=") ? std::string("client_secret=REDACTED") : std::string(pair);
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

/// The time left until the rate limit resets (X-RateLimit-Reset, Unix seconds).
std::string rateResetText(const Response& resp, std::chrono::system_clock::time_point now) {
    const std::string raw = resp.Header("x-ratelimit-reset");
    long long reset = 0;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), reset);
    const double left =
        static_cast<double>(reset) - std::chrono::duration<double>(now.time_since_epoch()).count();
    // GitHub's limits reset every hour. A missing or unreadable header, or a reset a
    // day or more away from this machine's clock, tells nothing about when: say
    // only what is known rather than a made-up time.
    constexpr double day = 24 * 60 * 60;
    if (raw.empty() || ec != std::errc() || end != raw.data() + raw.size() || reset < 0 || left >= day ||
        left <= -day) {
        return "[limite de requisições esgotado]";
    }
    const std::chrono::seconds wait(std::llround(std::abs(left)));
    if (left < 0)
        return fmt::format("[limite de requisições renovado há {}]", support::MinutesSecondsText(wait));
    return fmt::format("[limite de requisições renova em {}]", support::MinutesSecondsText(wait));
}

/// Retry-After in seconds, as GitHub sends it for a secondary limit; unset when
/// absent or not a plain number of seconds of at most a day.
std::optional<std::chrono::seconds> retryAfterOf(const Response& resp) {
    const std::string raw = resp.Header("retry-after");
    long long secs = 0;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), secs);
    if (raw.empty() || ec != std::errc() || end != raw.data() + raw.size() || secs < 0 ||
        secs > 24LL * 60 * 60)
        return std::nullopt;
    return std::chrono::seconds(secs);
}

/// One entry of the details of GitHub's error body: a text as it is; an object as
/// "resource.field: code message", with the parts it has; anything else, nothing.
std::string detailPiece(const nlohmann::json& e) {
    if (e.is_string()) return e.get<std::string>();
    if (!e.is_object()) return {};
    auto field = [&](const char* k) {
        auto it = e.find(k);
        return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string piece = field("resource");
    auto add = [&piece](std::string_view separator, const std::string& part) {
        if (part.empty()) return;
        if (!piece.empty()) piece += separator;
        piece += part;
    };
    add(".", field("field"));
    add(": ", field("code"));
    add(" ", field("message"));
    return piece;
}

/// The "[...]" list of the details of GitHub's error body. Error bodies are read
/// with nlohmann rather than simdjson: they are small and rare, and their shape varies.
std::string detailsText(const nlohmann::json& errors) {
    std::string out = "[";
    if (errors.is_array()) {
        for (const auto& e : errors) {
            const std::string piece = detailPiece(e);
            if (piece.empty()) continue;
            out += out.size() > 1 ? ", " : "";
            out += support::StripControl(piece);
            if (out.size() > maxShownChars * 4) break;  // the rest would be cut anyway
        }
    }
    return support::Shorten(out, maxShownChars) + "]";
}

/// "scheme://host:port" of `url`, the port always written; empty when unreadable.
std::string originOf(const CurlFns& api, const std::string& url) {
    ParsedURL u(api);
    if (!u.parse(url)) return {};
    return support::AsciiLower(u.part(CURLUPART_SCHEME)) + "://" +
           support::AsciiLower(u.part(CURLUPART_HOST)) + ":" + u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

/// The setting `given`, else the environment variable `name`; unset when empty.
std::optional<std::string> settingOrEnv(const std::optional<std::string>& given, const char* name) {
    if (given) return given->empty() ? std::nullopt : given;
    const char* env = std::getenv(name);
    if (env == nullptr || *env == '\0') return std::nullopt;
    return std::string(env);
}

/// "1 KiB" for whole kibibytes, else "100 bytes".
std::string bytesText(std::uint64_t bytes) {
    if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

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

}  // namespace

// Connections at once to the server (HTTP/2 carries every request on one).
constexpr long maxConnections = 6;
// Requests of one `PageFetch` on their way at once. Over HTTP/1.1, one per
// connection: a request libcurl held back for a free connection would still go
// out after a failure is known. Over HTTP/2 every request added goes out at once
// on its own stream; the bound keeps unread answers small.
constexpr std::size_t maxAheadHTTP1 = static_cast<std::size_t>(maxConnections);
constexpr std::size_t maxAheadHTTP2 = 12;

struct Client::Impl {
    const CurlFns* curl = nullptr;  // set once libcurl is loaded
    // Every request goes through this multi handle, so all share its connections:
    // the ones of a listing's first page carry the pages fetched side by side.
    CURLM* multi = nullptr;
    // TLS sessions shared by every easy handle, so that the connections after the
    // first resume its handshake. Used from the request thread only: no locks.
    CURLSH* share = nullptr;
    // Whom to trust (see `ClientOptions::caFile`); both unset: libcurl's defaults
    // but for the folder (see `configure`).
    std::optional<std::string> caFile;
    std::optional<std::string> caDir;
    // One certificate store for every connection, built at the first handshake
    // from `storeFile` and `storeDir` (those named, else libcurl's defaults).
    // libcurl keeps its own store between connections only when no folder is
    // set, and Debian's libcurl sets one (as does SSL_CERT_DIR): each connection
    // would read and parse the whole bundle again. Unset `tls`: libcurl's
    // options as they are.
    const detail::TlsStoreFns* tls = nullptr;
    std::optional<std::string> storeFile;
    std::optional<std::string> storeDir;
    support::Fd caFd;             // the checked `caFile`, loaded through /proc/self/fd
    X509_STORE* store = nullptr;  // one reference ours
    std::string authHeader;       // "Authorization: Bearer ..." — never part of an error text
    std::string userAgent;
    std::string root;
    std::optional<Error> refused;  // why no request may be sent
    detail::OneThreadAtATime oneThread;
    std::function<std::chrono::system_clock::time_point()> now;
    long connectTimeoutMs = 30000;
    std::uint64_t minBytes = 1024;
    std::chrono::milliseconds minBytesTime = std::chrono::minutes(1);
    std::chrono::milliseconds maxAnswerTime = std::chrono::minutes(5);
    std::function<void(std::string_view)> trace;  // see `ClientOptions::trace`
    // Replaced by `SetLimitNotice` from the thread that owns the client, maybe
    // while a query of an earlier screen still runs on another.
    std::mutex noticeMu;
    std::function<void(const LimitWait&)> limitNotice;
    std::function<void(std::chrono::seconds)> limitWait;
    TokenForm form = TokenForm::Unknown;
    // The connections' numbers, by socket, for the trace: the socket a
    // connection opened last under that descriptor names it.
    std::vector<std::pair<curl_socket_t, unsigned>> sockets;
    unsigned socketsOpened = 0;
    std::vector<std::unique_ptr<Transfer>> transfers;  // easy handles, kept for reuse
    std::vector<Transfer*> idle;
    bool multiplexed = false;  // the last answer came over HTTP/2 or later
    // Set by `Cancel` from any thread; the only member another thread touches
    // besides `multi`, whose wakeup call libcurl allows from anywhere.
    std::atomic<bool> cancelled{false};

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        for (auto& t : transfers) {
            if (t->active) curl->multiRemove(multi, t->easy);
            curl->slistFreeAll(t->headers);
            curl->easyCleanup(t->easy);
        }
        if (multi) curl->multiCleanup(multi);
        if (share) curl->shareCleanup(share);
        if (store) tls->storeFree(store);
    }

    /// An idle transfer, made on first need; nullptr when libcurl cannot make one.
    Transfer* acquire() {
        if (!idle.empty()) {
            Transfer* t = idle.back();
            idle.pop_back();
            return t;
        }
        auto t = std::make_unique<Transfer>();
        t->easy = curl->easyInit();
        if (t->easy == nullptr) return nullptr;
        configure(*t);
        try {
            transfers.push_back(std::move(t));
        } catch (...) {
            curl->easyCleanup(t->easy);
            throw;
        }
        idle.reserve(transfers.size());  // so that `release` never allocates
        return transfers.back().get();
    }

    /// Takes `t` out of the multi handle (ending it if on its way) and frees its answer.
    void release(Transfer* t) {
        if (t->active) curl->multiRemove(multi, t->easy);
        t->active = false;
        curl->easySetopt(t->easy, CURLOPT_HTTPHEADER, nullptr);
        curl->slistFreeAll(t->headers);
        t->headers = nullptr;
        t->body = std::string();
        t->resp = Response{};
        idle.push_back(t);
    }

    void configure(Transfer& t) const {
        const CurlFns& api = *curl;
        CURL* e = t.easy;
        api.easySetopt(e, CURLOPT_USERAGENT, userAgent.c_str());
        api.easySetopt(e, CURLOPT_ACCEPT_ENCODING, "");
        api.easySetopt(e, CURLOPT_NOSIGNAL, 1L);
        api.easySetopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        api.easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects on the same server are followed (a renamed organisation); libcurl
        // drops the Authorization header when the host, port or scheme changes, and
        // https never falls back to http.
        api.easySetopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        api.easySetopt(e, CURLOPT_MAXREDIRS, 5L);
        api.easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, root.starts_with("http:") ? "http,https" : "https");
        // Plain http goes only to this machine; a proxy named in the environment
        // (http_proxy, ALL_PROXY) could be another one, and would receive the token
        // in the clear. Over https a proxy only relays the encrypted stream.
        if (root.starts_with("http:")) api.easySetopt(e, CURLOPT_PROXY, "");
        // No deadline on a request, but a dead peer must not hang the user forever:
        // a bound on connecting here, and `checkSpeed` on what arrives after.
        api.easySetopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
        api.easySetopt(e, CURLOPT_NOPROGRESS, 0L);
        api.easySetopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        api.easySetopt(e, CURLOPT_XFERINFODATA, &t);
        // Whom to trust: the authorities the user named in place of the system's,
        // else libcurl's defaults (the system's bundle and folder).
        if (tls && api.easySetopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext) == CURLE_OK) {
            api.easySetopt(e, CURLOPT_SSL_CTX_DATA, const_cast<Impl*>(this));
            // The shared store holds them all: libcurl must add nothing of its own.
            api.easySetopt(e, CURLOPT_CAINFO, nullptr);
            api.easySetopt(e, CURLOPT_CAPATH, nullptr);
        } else if (caFile || caDir) {
            api.easySetopt(e, CURLOPT_CAINFO, caFile ? caFile->c_str() : nullptr);
            api.easySetopt(e, CURLOPT_CAPATH, caDir ? caDir->c_str() : nullptr);
        }
        if (share) api.easySetopt(e, CURLOPT_SHARE, share);
        // A request started beside others waits for an HTTP/2 connection to offer
        // multiplexing rather than opening a connection of its own.
        api.easySetopt(e, CURLOPT_PIPEWAIT, 1L);
        api.easySetopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        api.easySetopt(e, CURLOPT_WRITEDATA, &t);
        api.easySetopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        api.easySetopt(e, CURLOPT_HEADERDATA, &t);
        api.easySetopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
        api.easySetopt(e, CURLOPT_PRIVATE, static_cast<void*>(&t));
        if (trace) {
            // libcurl 7.88 names no connection: number the sockets as they open.
            api.easySetopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
            api.easySetopt(e, CURLOPT_OPENSOCKETDATA, const_cast<Impl*>(this));
        }
    }

    /// Gives the TLS context of a new connection the shared store, built on the
    /// first call. A file or folder that cannot be loaded fails the connection, as
    /// libcurl would have failed it.
    static CURLcode onSslContext(CURL*, void* context, void* self) noexcept {
        auto* c = static_cast<Impl*>(self);
        const detail::TlsStoreFns& fns = *c->tls;
        if (c->store == nullptr) {
            X509_STORE* made = fns.storeNew();
            if (made == nullptr) return CURLE_OUT_OF_MEMORY;
            if ((c->storeFile && fns.storeLoadFile(made, c->storeFile->c_str()) != 1) ||
                (c->storeDir && fns.storeLoadPath(made, c->storeDir->c_str()) != 1)) {
                fns.storeFree(made);
                return CURLE_SSL_CACERT_BADFILE;
            }
            c->store = made;
        }
        if (fns.storeUpRef(c->store) != 1) return CURLE_OUT_OF_MEMORY;
        fns.ctxSetCertStore(static_cast<SSL_CTX*>(context), c->store);  // takes the reference just made
        return CURLE_OK;
    }

    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* addr) noexcept {
        const curl_socket_t fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
        if (fd == CURL_SOCKET_BAD) return fd;
        auto* c = static_cast<Impl*>(self);
        const unsigned number = ++c->socketsOpened;
        try {
            auto it = std::find_if(c->sockets.begin(), c->sockets.end(),
                                   [fd](const auto& s) { return s.first == fd; });
            if (it != c->sockets.end()) {
                it->second = number;
            } else {
                c->sockets.emplace_back(fd, number);
            }
        } catch (...) {  // the trace only loses the connection's number
        }
        return fd;
    }

    /// The trace line of the ended transfer `t`; `status` 0: no answer.
    void traceLine(Transfer& t, long status) const {
        const CurlFns& api = *curl;
        long version = 0;
        long newConnections = 0;
        curl_off_t micros = 0;
        curl_socket_t fd = CURL_SOCKET_BAD;
        api.easyGetinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
        api.easyGetinfo(t.easy, CURLINFO_NUM_CONNECTS, &newConnections);
        api.easyGetinfo(t.easy, CURLINFO_TOTAL_TIME_T, &micros);
        api.easyGetinfo(t.easy, CURLINFO_ACTIVESOCKET, &fd);
        std::string connection = "?";
        for (const auto& [s, number] : sockets) {
            if (s == fd) connection = fmt::format("#{}", number);
        }
        // Refused, unresolved, or no answer to the connect in time: there was no
        // connection to name, new or reused.
        const bool neverConnected =
            t.result == CURLE_COULDNT_RESOLVE_HOST || t.result == CURLE_COULDNT_RESOLVE_PROXY ||
            t.result == CURLE_COULDNT_CONNECT ||
            (t.result == CURLE_OPERATION_TIMEDOUT && t.stopped != Transfer::Stop::TooSlow);
        if (neverConnected) connection = "nenhuma";
        const char* protocol = version >= CURL_HTTP_VERSION_3     ? "HTTP/3"
                               : version >= CURL_HTTP_VERSION_2_0 ? "HTTP/2"
                               : version == CURL_HTTP_VERSION_1_1 ? "HTTP/1.1"
                               : version == CURL_HTTP_VERSION_1_0 ? "HTTP/1.0"
                                                                  : "-";
        std::string line =
            fmt::format("api: GET {} status={} protocolo={} conexão={}{} recebidos={} tempo={}ms", t.resp.URL,
                        status == 0 ? std::string("-") : std::to_string(status), protocol, connection,
                        neverConnected        ? ""
                        : newConnections == 0 ? " reaproveitada"
                                              : " nova",
                        t.received(), micros / 1000);
        if (const std::string left = t.resp.Header("x-ratelimit-remaining"); !left.empty()) {
            line += " limite-restante=" + support::Shorten(left, 20);
        }
        trace(support::StripControl(line));
    }

    /// The address of GET `path` with `query`.
    std::string address(std::string_view path, const Query& query) const {
        std::string url = root + std::string(path);
        const std::string q = encodeQuery(query);
        if (!q.empty()) url += "?" + q;
        return url;
    }

    /// Puts GET `url` on its way on `t`; false when libcurl refused it.
    bool start(Transfer& t, const std::string& url, std::string_view accept) {
        auto add = [&](const std::string& h) {
            curl_slist* head = curl->slistAppend(t.headers, h.c_str());
            if (head == nullptr) return false;
            t.headers = head;
            return true;
        };
        t.body.clear();
        t.headerBytes = 0;
        t.stopped = Transfer::Stop::None;
        t.resp = Response{};
        t.resp.URL = redact(url);
        t.errbuf[0] = '\0';
        t.retryAfter.reset();
        t.ended = false;
        t.result = CURLE_OK;
        t.wireBody = 0;
        t.hopBody = 0;
        t.windowStart = std::chrono::steady_clock::now();
        t.windowBytes = 0;
        t.started = t.windowStart;
        if (!add(fmt::format("Accept: {}", accept.empty() ? defaultAccept : accept)) ||
            !add("X-GitHub-Api-Version: 2022-11-28") || !add(authHeader)) {
            return false;
        }
        curl->easySetopt(t.easy, CURLOPT_URL, url.c_str());
        curl->easySetopt(t.easy, CURLOPT_HTTPGET, 1L);
        curl->easySetopt(t.easy, CURLOPT_HTTPHEADER, t.headers);
        if (curl->multiAdd(multi, t.easy) != CURLM_OK) return false;
        t.active = true;
        return true;
    }

    /// Moves every transfer on; marks those that ended. Waits for the network up to
    /// `waitMs` when nothing has ended. A failure of the multi handle itself ends
    /// every transfer on its way with that failure.
    void pump(int waitMs) {
        if (abortIfCancelled()) return;
        int running = 0;
        CURLMcode mc = curl->multiPerform(multi, &running);
        if (mc == CURLM_OK && !collect()) mc = curl->multiPoll(multi, nullptr, 0, waitMs, nullptr);
        // A cancel wakes the poll above (or the next one, when it came before it).
        if (abortIfCancelled()) return;
        if (mc == CURLM_OK) mc = curl->multiPerform(multi, &running);
        if (mc == CURLM_OK) {
            collect();
            checkSpeed();
            return;
        }
        for (auto& t : transfers) {
            if (!t->active || t->ended) continue;
            t->ended = true;
            t->result = CURLE_RECV_ERROR;
            std::snprintf(t->errbuf, sizeof t->errbuf, "%s", curl->multiStrerror(mc));
        }
    }

    /// Ends each transfer that received less than `minBytes` in its last window of
    /// `minBytesTime`. libcurl's own low-speed check averages over a few seconds,
    /// so a server sending short bursts a minute apart would pass it; fixed windows
    /// leave no such gap. Windows each just met still add up to no end (1 KiB a
    /// minute), so the whole answer has a bound of its own too.
    void checkSpeed() {
        const auto at = std::chrono::steady_clock::now();
        for (auto& t : transfers) {
            if (t->active && !t->ended && at - t->started >= maxAnswerTime) {
                t->ended = true;
                t->result = CURLE_OPERATION_TIMEDOUT;
                t->stopped = Transfer::Stop::TooLong;
                continue;
            }
            if (!t->active || t->ended || at - t->windowStart < minBytesTime) continue;
            const std::uint64_t got = t->received();
            if (got - t->windowBytes < minBytes) {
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
    bool abortIfCancelled() {
        if (!cancelled.load(std::memory_order_acquire)) return false;
        for (auto& t : transfers) {
            if (!t->active || t->ended) continue;
            t->ended = true;
            t->result = CURLE_ABORTED_BY_CALLBACK;
            t->stopped = Transfer::Stop::Cancelled;
        }
        return true;
    }

    bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }

    Result<Response> cancelledError(const std::string& url) const {
        return Fail(support::Wrap(fmt::format("GET {}: ", redact(url)), ErrCancelled));
    }

    /// Marks the transfers that libcurl reports as ended; true when any did.
    bool collect() {
        bool any = false;
        int left = 0;
        while (CURLMsg* msg = curl->multiInfoRead(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            void* priv = nullptr;
            curl->easyGetinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            auto* t = static_cast<Transfer*>(priv);
            if (t == nullptr) continue;
            t->ended = true;
            t->result = msg->data.result;
            any = true;
        }
        return any;
    }

    /// The outcome of the ended transfer `t`, as `Get` reports it.
    Result<Response> finish(Transfer& t) {
        if (trace) {
            long status = 0;
            if (t.result == CURLE_OK) curl->easyGetinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            try {
                traceLine(t, status);
            } catch (...) {  // a trace that fails must not fail the request
            }
        }
        // An answer that ended beside a cancel is dropped too: the cancel ends
        // everything on its way, whatever came first.
        if (isCancelled() || t.result != CURLE_OK) {
            const std::string shown = std::move(t.resp.URL);
            const std::string location = t.resp.Header("location");  // of the last answer
            // The partial body goes now: a refused answer must not stay in memory.
            t.body = std::string();
            t.resp = Response{};
            if (isCancelled()) return Fail(support::Wrap(fmt::format("GET {}: ", shown), ErrCancelled));
            return Fail(transferFailure(t, shown, location));
        }
        Response resp = std::move(t.resp);
        resp.Body = std::move(t.body);
        t.resp = Response{};
        t.body = std::string();
        curl->easyGetinfo(t.easy, CURLINFO_RESPONSE_CODE, &resp.Status);
        long version = 0;
        curl->easyGetinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
        multiplexed = version >= CURL_HTTP_VERSION_2_0;

        // GitHub's own words, as the behaviour quotes them.
        if (resp.Status == 202) return Fail("job scheduled on GitHub side; try again later");
        if (resp.Status < 200 || resp.Status > 299) return Fail(statusFailure(t, resp));
        auto link = detail::parseLink(*curl, resp.Header("link"));
        if (!link) return Fail(fmt::format("GET {}: {}", resp.URL, link.error().Message()));
        resp.NextPage = link->next;
        resp.LastPage = link->last;
        return resp;
    }

    /// Why the transfer `t` to `shown` ended without an answer; `location` is the
    /// Location header of the last answer, if any.
    Error transferFailure(const Transfer& t, const std::string& shown, const std::string& location) const {
        switch (t.stopped) {
            case Transfer::Stop::BodyTooLarge:
                return Errorf("resposta inválida do GitHub em GET {}: o corpo passa do limite de {} MiB",
                              shown, maxBodyBytes >> 20);
            case Transfer::Stop::HeadersTooLarge:
                return Errorf(
                    "resposta inválida do GitHub em GET {}: os cabeçalhos passam do limite de {} KiB", shown,
                    maxHeaderBytes >> 10);
            case Transfer::Stop::NoMemory:
                return Errorf("GET {}: memória insuficiente para a resposta", shown);
            case Transfer::Stop::TooSlow:
                return Errorf(
                    "GET {}: o servidor enviou menos de {} em {}; pedido encerrado (servidor lento demais ou "
                    "sem "
                    "resposta)",
                    shown, bytesText(minBytes), support::DurationText(minBytesTime));
            case Transfer::Stop::TooLong:
                return Errorf(
                    "GET {}: a resposta não chegou inteira em {}; pedido encerrado (servidor lento demais)",
                    shown, support::DurationText(maxAnswerTime));
            case Transfer::Stop::Cancelled:  // reported by `finish`
            case Transfer::Stop::None:
                break;
        }
        if (t.result == CURLE_UNSUPPORTED_PROTOCOL) {
            // The protocols are set for the API root, so only a redirect can name
            // another one: https giving way to http, or worse.
            const std::string target = originOf(*curl, location);
            return Errorf(
                "GET {}: o servidor redirecionou para {}, sem a criptografia do https://; redirecionamento "
                "recusado para que o token não siga em texto aberto",
                shown, target.empty() ? "outro protocolo" : support::StripControl(target));
        }
        if (t.result == CURLE_OPERATION_TIMEDOUT) {
            // The only time limit libcurl keeps here is the one on connecting.
            return Errorf("GET {}: sem conexão com o servidor após {}", shown,
                          support::DurationText(std::chrono::milliseconds(connectTimeoutMs)));
        }
        const std::string why = t.errbuf[0] != '\0' ? t.errbuf : curl->easyStrerror(t.result);
        return Errorf("GET {}: {}", shown, why);
    }

    /// The failure of an answer whose status is not a success: GitHub's message
    /// and details from its error body, or the rate limit's reset, and what the
    /// headers add (a redirect elsewhere, single sign-on).
    Error statusFailure(Transfer& t, const Response& resp) const {  // sets t.retryAfter
        std::string message;
        nlohmann::json errors;
        auto parsed = nlohmann::json::parse(resp.Body, nullptr, false);
        if (parsed.is_object()) {
            if (auto it = parsed.find("message"); it != parsed.end() && it->is_string()) {
                message = detail::shownText(it->get<std::string>());
            }
            if (auto it = parsed.find("errors"); it != parsed.end()) errors = *it;
        }
        // GitHub answers an exhausted limit with 403 or 429: the hourly one with
        // X-RateLimit-Remaining 0, a secondary one (too many requests at once or per
        // minute) often with Retry-After and quota left; 429 is always a limit.
        const bool exhausted = resp.Header("x-ratelimit-remaining") == "0";
        const auto retryAfter = retryAfterOf(resp);
        const bool rateLimited =
            resp.Status == 429 || (resp.Status == 403 && (exhausted || !resp.Header("retry-after").empty()));
        std::string tail;
        if (!rateLimited) {
            tail = detailsText(errors);
        } else if (retryAfter) {
            tail =
                fmt::format("[limite de requisições renova em {}]", support::MinutesSecondsText(*retryAfter));
        } else if (exhausted) {
            tail = rateResetText(resp, now());
        } else {
            tail = "[limite de requisições esgotado]";
        }
        std::string text = fmt::format("GET {}: {} {} {}{}{}", resp.URL, resp.Status, message, tail,
                                       redirectNote(t), resp.Status == 403 ? ssoNote(resp) : std::string());
        if (!rateLimited) return Error(std::move(text));
        t.retryAfter = retryAfter;
        return Error::Wrapping(std::move(text), ErrRateLimited);
    }

    /// Tells the notice, then waits out a rate limit of `wait` before the page at
    /// `url` is asked again for the `attempt`th time. Pages already on their way go
    /// on arriving meanwhile; nothing new is started. False when `Cancel` ended it.
    bool waitOut(const std::string& url, std::chrono::seconds wait, int attempt) {
        LimitWait note{.URL = redact(url), .wait = wait, .attempt = attempt};
        std::function<void(const LimitWait&)> notice;
        {
            std::lock_guard lock(noticeMu);
            notice = limitNotice;
        }
        if (notice) notice(note);
        if (limitWait) {
            limitWait(wait);
        } else {
            const auto deadline = std::chrono::steady_clock::now() + wait;
            while (!isCancelled()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pump(static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1000)));
            }
        }
        if (isCancelled()) return false;
        note.over = true;
        if (notice) notice(note);
        return true;
    }

    /// One GET of `url`; `retryAfter` receives the wait GitHub asked for when it
    /// refused the request for a rate limit.
    Result<Response> getOnce(const std::string& url, std::string_view accept,
                             std::optional<std::chrono::seconds>& retryAfter) {
        retryAfter.reset();
        if (isCancelled()) return cancelledError(url);
        Transfer* t = acquire();
        if (t == nullptr) return noStart(url);
        struct ReleaseOnExit {
            Impl& c;
            Transfer* t;
            ~ReleaseOnExit() { c.release(t); }
        } done{*this, t};
        if (!start(*t, url, accept)) return noStart(url);
        while (!t->ended) pump(1000);
        auto out = finish(*t);
        retryAfter = t->retryAfter;
        return out;
    }

    /// When another server than the API's answered, reached through a redirect,
    /// and so without the token (libcurl keeps it from another scheme, host or
    /// port): a note saying so, lest a refusal be blamed on the token.
    std::string redirectNote(Transfer& t) const {
        long redirects = 0;
        char* effective = nullptr;
        if (curl->easyGetinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK || redirects == 0 ||
            curl->easyGetinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
            effective == nullptr) {
            return {};
        }
        const std::string answered = originOf(*curl, effective);
        if (answered.empty() || answered == originOf(*curl, root)) return {};
        return fmt::format(" (respondido por {}, alcançado por redirecionamento, que não recebeu o token)",
                           support::StripControl(answered));
    }

    /// When the organisation enforces SAML single sign-on for this token
    /// ("X-GitHub-SSO: required; url=ADDRESS"): a line saying where to authorise
    /// it. The address is the server's: it is shown only when it is https on the
    /// API's own host or github.com, else the token settings page stands in.
    std::string ssoNote(const Response& resp) const {
        const std::string header = resp.Header("x-github-sso");
        std::string_view rest = header;
        bool required = false;
        std::string address;
        while (!rest.empty()) {
            const auto semi = rest.find(';');
            const std::string_view part = support::TrimSpace(rest.substr(0, semi));
            if (support::AsciiLower(part) == "required") required = true;
            if (part.starts_with("url=")) address = std::string(part.substr(4));
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
        if (!required) return {};
        address = support::StripControl(address);
        ParsedURL url(*curl);
        ParsedURL api(*curl);
        // A cut address would lead nowhere: a long one is not shown either.
        const bool trusted =
            !address.empty() && address.size() <= maxShownChars && url.parse(address) && api.parse(root) &&
            support::AsciiLower(url.part(CURLUPART_SCHEME)) == "https" && url.part(CURLUPART_USER).empty() &&
            (support::AsciiLower(url.part(CURLUPART_HOST)) == "github.com" ||
             support::AsciiLower(url.part(CURLUPART_HOST)) == support::AsciiLower(api.part(CURLUPART_HOST)));
        return fmt::format(
            "\nA organização exige login único (SAML SSO) para este token: autorize-o para a organização em "
            "{}",
            trusted ? address : github::TokenSettingsURL(root));
    }

    Result<Response> noStart(const std::string& url) const {
        return Fail(fmt::format("GET {}: não foi possível iniciar o cliente HTTP", redact(url)));
    }
};

std::string Response::Header(std::string_view name) const {
    const std::string key = support::AsciiLower(name);
    for (const auto& [k, v] : Headers) {
        if (k == key) return v;
    }
    return {};
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Client NewClient(std::string_view token, ClientOptions options) {
    auto impl = std::make_unique<Client::Impl>();
    impl->now = options.now ? options.now : [] { return std::chrono::system_clock::now(); };
    impl->connectTimeoutMs = static_cast<long>(std::max<std::int64_t>(1, options.connectTimeout.count()));
    impl->minBytes = options.minBytes;
    impl->minBytesTime = options.minBytesTime;
    impl->maxAnswerTime = options.maxAnswerTime;
    impl->trace = std::move(options.trace);
    impl->limitNotice = std::move(options.limitNotice);
    impl->limitWait = std::move(options.limitWait);
    impl->form = TokenFormOf(token);
    const auto& loaded = curl();
    if (!loaded) {
        impl->refused = loaded.error();
        return Client(std::move(impl));
    }
    const CurlFns& api = *loaded;
    impl->curl = &api;
    std::string root;
    if (options.apiRoot) {
        root = *options.apiRoot;
    } else {
        root = ConfiguredAPIRoot();
    }
    auto checked = checkRoot(api, root);
    if (!checked) {
        impl->refused = checked.error();
    } else {
        impl->root = *checked;
    }
    const std::string_view trimmed = support::TrimSpace(token);
    // A line break in the token would let it write further request headers.
    if (support::HasControl(trimmed)) {
        impl->refused =
            Error("o token armazenado contém caracteres de controle; execute: orvanta-cli auth set");
    }
    impl->authHeader = fmt::format("Authorization: Bearer {}", trimmed);
    impl->userAgent = "orvanta-cli/" + std::string(support::Version);
    impl->caFile = settingOrEnv(options.caFile, CAFileVariable);
    impl->caDir = settingOrEnv(options.caDir, CADirVariable);
    // Checked now: libcurl would report a bad one only at the first handshake, in its
    // own words, and a FIFO would hang it.
    if (impl->caFile && !impl->refused) {
        if (auto ok = CheckTrustFile(CAFileVariable, *impl->caFile); !ok) {
            impl->refused = ok.error();
        } else {
            impl->caFd = std::move(*ok);
        }
    }
    if (impl->caDir && !impl->refused) {
        if (auto ok = CheckTrustDir(CADirVariable, *impl->caDir); !ok) impl->refused = ok.error();
    }
    if (impl->caFile || impl->caDir) {
        impl->storeFile = impl->caFile;
        impl->storeDir = impl->caDir;
        // The file checked is the one loaded, read once more, not a file put in its
        // place since.
        if (impl->caFd) {
            const std::string own = fmt::format("/proc/self/fd/{}", impl->caFd.get());
            if (::access(own.c_str(), R_OK) == 0) impl->storeFile = own;
        }
    } else if (CURL* probe = api.easyInit(); probe != nullptr) {
        // A fresh handle reports the bundle and folder libcurl was built to use.
        char* file = nullptr;
        char* dir = nullptr;
        if (api.easyGetinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr) {
            impl->storeFile = std::string(file);
        }
        if (api.easyGetinfo(probe, CURLINFO_CAPATH, &dir) == CURLE_OK && dir != nullptr) {
            impl->storeDir = std::string(dir);
        }
        api.easyCleanup(probe);
    }
    if (const auto& fns = detail::tlsStore(); fns && (impl->storeFile || impl->storeDir)) impl->tls = &*fns;
    impl->share = api.shareInit();
    if (impl->share) api.shareSetopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    impl->multi = api.multiInit();
    if (impl->multi == nullptr) {
        if (!impl->refused) impl->refused = Error("não foi possível iniciar o cliente HTTP");
        return Client(std::move(impl));
    }
    api.multiSetopt(impl->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    api.multiSetopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, maxConnections);
    api.multiSetopt(impl->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, maxConnections);
    return Client(std::move(impl));
}

Result<Response> Client::Get(std::string_view path, const Query& query, std::string_view accept) {
    Impl& c = *impl_;
    const detail::OneThreadAtATime::Entry entry(c.oneThread);
    if (!entry) return Fail(detail::OneThreadAtATime::Entry::Overlap());
    if (c.refused) return Fail(*c.refused);
    std::optional<std::chrono::seconds> retryAfter;
    return c.getOnce(c.address(path, query), accept, retryAfter);
}

Result<Response> Client::GetPage(std::string_view path, const Query& query, std::string_view accept) {
    Impl& c = *impl_;
    const detail::OneThreadAtATime::Entry entry(c.oneThread);
    if (!entry) return Fail(detail::OneThreadAtATime::Entry::Overlap());
    if (c.refused) return Fail(*c.refused);
    const std::string url = c.address(path, query);
    std::optional<std::chrono::seconds> retryAfter;
    for (int retries = 0;; ++retries) {
        auto out = c.getOnce(url, accept, retryAfter);
        if (out || !retryAfter || *retryAfter > MaxLimitWait || retries == MaxLimitRetries) return out;
        if (!c.waitOut(url, *retryAfter, retries + 1)) return c.cancelledError(url);
    }
}

struct PageFetch::State {
    Client::Impl* c = nullptr;
    std::vector<std::string> urls;
    std::string accept;
    std::vector<Transfer*> onWay;                      // by index; nullptr: not started or taken
    std::vector<std::optional<Result<Response>>> got;  // answers ended but not taken yet
    std::size_t next = 0;                              // the next request to start
    std::size_t taken = 0;                             // requests taken so far
    std::size_t failedAt = SIZE_MAX;                   // the lowest request known to have failed
    std::size_t maxAhead = maxAheadHTTP1;
    std::vector<int> retries;  // by index: how often a rate limit sent it again
    // Requests refused for a short rate limit, not yet asked again, and the wait
    // GitHub asked for.
    std::vector<std::pair<std::size_t, std::chrono::seconds>> limited;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        for (Transfer* t : onWay) {
            if (t != nullptr) c->release(t);
        }
    }

    /// Starts requests in order while few enough are ahead and none has failed.
    void fill() {
        while (next < urls.size() && next < taken + maxAhead && failedAt == SIZE_MAX && !c->isCancelled()) {
            const std::size_t i = next++;
            Transfer* t = c->acquire();
            if (t == nullptr || !c->start(*t, urls[i], accept)) {
                if (t != nullptr) c->release(t);
                got[i] = c->noStart(urls[i]);
                failedAt = i;
                break;
            }
            t->index = i;
            onWay[i] = t;
        }
    }

    /// Waits out the rate limits that `harvest` met, the longest of them, then asks
    /// those pages again. GitHub asks clients to slow down, not to retry side by
    /// side: nothing new starts during the wait. After a cancel nothing is asked.
    void retryLimited() {
        std::erase_if(limited, [this](const auto& l) { return l.first > failedAt; });
        if (limited.empty()) return;
        auto again = std::move(limited);
        limited.clear();
        std::size_t first = again.front().first;
        std::chrono::seconds wait{0};
        int attempt = 0;
        for (const auto& [i, w] : again) {
            first = std::min(first, i);
            wait = std::max(wait, w);
            attempt = std::max(attempt, retries[i] + 1);
        }
        if (!c->waitOut(urls[first], wait, attempt)) return;
        for (const auto& [i, w] : again) {
            ++retries[i];
            Transfer* t = c->acquire();
            if (t == nullptr || !c->start(*t, urls[i], accept)) {
                if (t != nullptr) c->release(t);
                got[i] = c->noStart(urls[i]);
                failedAt = std::min(failedAt, i);
                continue;
            }
            t->index = i;
            onWay[i] = t;
        }
    }

    /// Turns the ended transfers into answers; after a failure, drops the later ones.
    void harvest() {
        for (std::size_t i = taken; i < onWay.size(); ++i) {
            Transfer* t = onWay[i];
            if (t == nullptr || !t->ended) continue;
            got[i] = c->finish(*t);
            const auto wait = t->retryAfter;
            c->release(t);
            onWay[i] = nullptr;
            if (!*got[i] && wait && *wait <= MaxLimitWait && retries[i] < MaxLimitRetries &&
                !c->isCancelled()) {
                got[i].reset();
                limited.emplace_back(i, *wait);
                continue;
            }
            if (!*got[i] && i < failedAt) failedAt = i;
        }
        if (failedAt == SIZE_MAX) return;
        for (std::size_t i = failedAt + 1; i < onWay.size(); ++i) {
            if (onWay[i] != nullptr) c->release(onWay[i]);
            onWay[i] = nullptr;
            got[i].reset();
        }
    }
};

PageFetch Client::FetchPages(std::string_view path, const std::vector<Query>& queries,
                             std::string_view accept) {
    Impl& c = *impl_;
    auto st = std::make_unique<PageFetch::State>();
    st->c = &c;
    st->accept = std::string(accept);
    st->maxAhead = c.multiplexed ? maxAheadHTTP2 : maxAheadHTTP1;
    for (const auto& q : queries) st->urls.push_back(c.address(path, q));
    st->onWay.assign(st->urls.size(), nullptr);
    st->got.resize(st->urls.size());
    st->retries.assign(st->urls.size(), 0);
    const detail::OneThreadAtATime::Entry entry(c.oneThread);
    if (c.refused || !entry) {
        const Error why = entry ? *c.refused : detail::OneThreadAtATime::Entry::Overlap();
        for (auto& g : st->got) g = Result<Response>(Fail(why));
        st->next = st->urls.size();
    }
    st->fill();
    return PageFetch(std::move(st));
}

PageFetch::PageFetch(std::unique_ptr<State> state) : state_(std::move(state)) {}
PageFetch::PageFetch(PageFetch&&) noexcept = default;
PageFetch& PageFetch::operator=(PageFetch&&) noexcept = default;
PageFetch::~PageFetch() = default;

std::size_t PageFetch::Size() const {
    return state_->urls.size();
}

Result<Response> PageFetch::Take(std::size_t index) {
    State& s = *state_;
    const detail::OneThreadAtATime::Entry entry(s.c->oneThread);
    if (!entry) return Fail(detail::OneThreadAtATime::Entry::Overlap());
    if (index < s.taken || index >= s.urls.size()) {
        return Fail(fmt::format("pedido {} fora da ordem de leitura", index));
    }
    // Taking a later one drops those skipped.
    while (s.taken < index) {
        if (s.onWay[s.taken] != nullptr) s.c->release(s.onWay[s.taken]);
        s.onWay[s.taken] = nullptr;
        s.got[s.taken].reset();
        ++s.taken;
    }
    while (!s.got[index]) {
        if (s.c->isCancelled()) break;
        if (s.onWay[index] == nullptr) {
            s.fill();
            // Not started: an earlier request failed, so this one is never asked.
            if (!s.got[index] && s.onWay[index] == nullptr) return s.c->noStart(s.urls[index]);
            continue;
        }
        s.c->pump(1000);
        s.harvest();
        s.retryLimited();
        s.fill();
    }
    // After a cancel nothing more is handed out, not even an answer already in.
    if (s.c->isCancelled()) {
        if (s.onWay[index] != nullptr) s.c->release(s.onWay[index]);
        s.onWay[index] = nullptr;
        s.got[index].reset();
        s.taken = index + 1;
        return s.c->cancelledError(s.urls[index]);
    }
    Result<Response> out = std::move(*s.got[index]);
    s.got[index].reset();
    s.taken = index + 1;
    s.fill();
    return out;
}

void Client::Cancel() noexcept {
    if (!impl_) return;
    Impl& c = *impl_;
    c.cancelled.store(true, std::memory_order_release);
    if (c.curl != nullptr && c.multi != nullptr) c.curl->multiWakeup(c.multi);
}

void Client::SetLimitNotice(std::function<void(const LimitWait&)> notice) {
    std::lock_guard lock(impl_->noticeMu);
    impl_->limitNotice = std::move(notice);
}

TokenForm Client::Form() const {
    return impl_->form;
}

std::string LimitWait::Text() const {
    return fmt::format("Limite de requisições do GitHub atingido; nova tentativa em {} ({} de {})",
                       support::MinutesSecondsText(wait), attempt, MaxLimitRetries);
}

std::string ConfiguredAPIRoot() {
    const char* env = std::getenv(APIRootVariable);
    return env != nullptr ? std::string(env) : std::string(DefaultAPIRoot);
}

const std::string& Client::APIRoot() const {
    return impl_->root;
}

std::string Client::TokenSettingsURL() const {
    return github::TokenSettingsURL(impl_->root);
}

std::string TokenSettingsURL(std::string_view apiRoot) {
    constexpr std::string_view fallback = "https://github.com/settings/tokens";
    // The usual case needs no address parser (and so no libcurl loaded).
    if (apiRoot == DefaultAPIRoot) return std::string(fallback);
    const auto& loaded = curl();
    if (!loaded) return std::string(fallback);
    ParsedURL url(*loaded);
    if (apiRoot.empty() || !url.parse(std::string(apiRoot))) return std::string(fallback);
    const std::string host = support::AsciiLower(url.part(CURLUPART_HOST));
    if (host == "api.github.com") return std::string(fallback);
    std::string out = support::AsciiLower(url.part(CURLUPART_SCHEME)) + "://" + host;
    if (const std::string port = url.part(CURLUPART_PORT); !port.empty()) out += ":" + port;
    return out + "/settings/tokens";
}

std::string PathSegment(std::string_view segment) {
    return percentEncode(segment);
}

}  // namespace orvanta::github
