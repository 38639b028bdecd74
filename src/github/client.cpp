#include "github/client.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "github/curl_api.hpp"
#include "github/failure.hpp"
#include "github/link.hpp"
#include "github/one_thread.hpp"
#include "github/session.hpp"
#include "github/shown.hpp"
#include "github/trace.hpp"
#include "github/trust.hpp"
#include "github/trust_store.hpp"
#include "support/text.hpp"
#include "support/version.hpp"

namespace orvanta::github {

using detail::curl;
using detail::CurlFns;
using detail::maxShownChars;
using detail::ParsedURL;
using detail::Transfer;
using support::Error;
using support::Errorf;
using support::Fail;
using support::Result;

namespace {

constexpr std::string_view defaultAccept = "application/vnd.github.v3+json";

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

/// "scheme://host:port" of `url`, the port always written; empty when unreadable.
std::string originOf(const CurlFns& api, const std::string& url) {
    ParsedURL u(api);
    if (!u.parse(url)) return {};
    return support::AsciiLower(u.part(CURLUPART_SCHEME)) + "://" +
           support::AsciiLower(u.part(CURLUPART_HOST)) + ":" + u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

/// The setting `given`; unset when empty.
std::optional<std::string> nonEmpty(const std::optional<std::string>& given) {
    return given && !given->empty() ? given : std::nullopt;
}

}  // namespace

// Requests of one `PageFetch` on their way at once. Over HTTP/1.1, one per
// connection: a request libcurl held back for a free connection would still go
// out after a failure is known. Over HTTP/2 every request added goes out at once
// on its own stream; the bound keeps unread answers small.
constexpr std::size_t maxAheadHTTP1 = static_cast<std::size_t>(detail::maxConnections);
constexpr std::size_t maxAheadHTTP2 = 12;

struct Client::Impl {
    const CurlFns* curl = nullptr;  // set once libcurl is loaded
    // Whom to trust (see `ClientOptions::caFile`); both unset: libcurl's defaults
    // but for the folder (see `configure`).
    std::optional<std::string> caFile;
    std::optional<std::string> caDir;
    // The shared certificate store; unset: libcurl's options as they are.
    std::unique_ptr<detail::TrustStore> trustStore;
    support::Fd caFd;        // the checked `caFile`, loaded through /proc/self/fd
    std::string authHeader;  // "Authorization: Bearer ..." — never part of an error text
    std::string userAgent;
    std::string root;
    std::optional<Error> refused;  // why no request may be sent
    detail::OneThreadAtATime oneThread;
    std::function<std::chrono::system_clock::time_point()> now;
    long connectTimeoutMs = 30000;
    std::function<void(std::string_view)> trace;  // see `ClientOptions::trace`
    // Replaced by `SetLimitNotice` from the thread that owns the client, maybe
    // while a query of an earlier screen still runs on another.
    std::mutex noticeMu;
    std::function<void(const LimitWait&)> limitNotice;
    std::function<void(std::chrono::seconds)> limitWait;
    TokenForm form = TokenForm::Unknown;
    // Set with `trace` only: the connections' numbers that its lines show.
    std::unique_ptr<detail::ConnectionNumbers> connections;
    bool multiplexed = false;  // the last answer came over HTTP/2 or later
    // The connections, the transfers on their way and the cancel. Last, so that
    // its handles go before the store and the numbers their callbacks were given.
    detail::Session session;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() = default;

    /// An idle transfer, made on first need; nullptr when libcurl cannot make one.
    Transfer* acquire() {
        return session.acquire([this](Transfer& t) { configure(t); });
    }
    void release(Transfer* t) { session.release(t); }
    void pump(int waitMs) { session.pump(waitMs); }
    bool isCancelled() const { return session.isCancelled(); }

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
        if (trustStore &&
            api.easySetopt(e, CURLOPT_SSL_CTX_FUNCTION, &detail::TrustStore::onSslContext) == CURLE_OK) {
            api.easySetopt(e, CURLOPT_SSL_CTX_DATA, static_cast<void*>(trustStore.get()));
            // The shared store holds them all: libcurl must add nothing of its own.
            api.easySetopt(e, CURLOPT_CAINFO, nullptr);
            api.easySetopt(e, CURLOPT_CAPATH, nullptr);
        } else if (caFile || caDir) {
            api.easySetopt(e, CURLOPT_CAINFO, caFile ? caFile->c_str() : nullptr);
            api.easySetopt(e, CURLOPT_CAPATH, caDir ? caDir->c_str() : nullptr);
        }
        if (CURLSH* share = session.share()) api.easySetopt(e, CURLOPT_SHARE, share);
        // A request started beside others waits for an HTTP/2 connection to offer
        // multiplexing rather than opening a connection of its own.
        api.easySetopt(e, CURLOPT_PIPEWAIT, 1L);
        api.easySetopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        api.easySetopt(e, CURLOPT_WRITEDATA, &t);
        api.easySetopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        api.easySetopt(e, CURLOPT_HEADERDATA, &t);
        api.easySetopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
        api.easySetopt(e, CURLOPT_PRIVATE, static_cast<void*>(&t));
        if (connections) {
            // libcurl 7.88 names no connection: number the sockets as they open.
            api.easySetopt(e, CURLOPT_OPENSOCKETFUNCTION, &detail::ConnectionNumbers::onOpenSocket);
            api.easySetopt(e, CURLOPT_OPENSOCKETDATA, static_cast<void*>(connections.get()));
            api.easySetopt(e, CURLOPT_PREREQFUNCTION, &detail::ConnectionNumbers::onRequestReady);
            api.easySetopt(e, CURLOPT_PREREQDATA, static_cast<void*>(connections.get()));
        }
    }

    /// Tells the trace of the ended transfer `t`; `status` 0: no answer.
    void traceLine(Transfer& t, long status) const {
        const CurlFns& api = *curl;
        detail::RequestTrace r{.URL = t.resp.URL, .status = status};
        long newConnections = 0;
        curl_off_t micros = 0;
        long localPort = 0;
        api.easyGetinfo(t.easy, CURLINFO_HTTP_VERSION, &r.httpVersion);
        api.easyGetinfo(t.easy, CURLINFO_NUM_CONNECTS, &newConnections);
        api.easyGetinfo(t.easy, CURLINFO_TOTAL_TIME_T, &micros);
        api.easyGetinfo(t.easy, CURLINFO_LOCAL_PORT, &localPort);
        r.connection = connections ? connections->name(localPort) : std::string("?");
        // Refused, unresolved, or no answer to the connect in time: there was no
        // connection to name, new or reused.
        r.neverConnected = t.result == CURLE_COULDNT_RESOLVE_HOST ||
                           t.result == CURLE_COULDNT_RESOLVE_PROXY || t.result == CURLE_COULDNT_CONNECT ||
                           (t.result == CURLE_OPERATION_TIMEDOUT && t.stopped != Transfer::Stop::TooSlow);
        r.reused = newConnections == 0;
        r.received = t.received();
        r.millis = micros / 1000;
        r.limitLeft = t.resp.Header("x-ratelimit-remaining");
        trace(detail::traceLine(r));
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
        return session.add(t);
    }

    Result<Response> cancelledError(const std::string& url) const {
        return Fail(support::Wrap(fmt::format("GET {}: ", redact(url)), ErrCancelled));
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
                              shown, detail::maxBodyBytes >> 20);
            case Transfer::Stop::HeadersTooLarge:
                return Errorf(
                    "resposta inválida do GitHub em GET {}: os cabeçalhos passam do limite de {} KiB", shown,
                    detail::maxHeaderBytes >> 10);
            case Transfer::Stop::NoMemory:
                return Errorf("GET {}: memória insuficiente para a resposta", shown);
            case Transfer::Stop::TooSlow:
                return Errorf(
                    "GET {}: o servidor enviou menos de {} em {}; pedido encerrado (servidor lento demais ou "
                    "sem "
                    "resposta)",
                    shown, detail::bytesText(session.limits.minBytes),
                    support::DurationText(session.limits.minBytesTime));
            case Transfer::Stop::TooLong:
                return Errorf(
                    "GET {}: a resposta não chegou inteira em {}; pedido encerrado (servidor lento demais)",
                    shown, support::DurationText(session.limits.maxAnswerTime));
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

    /// The failure of an answer whose status is not a success, with what the
    /// headers add (a redirect elsewhere, single sign-on).
    Error statusFailure(Transfer& t, const Response& resp) const {  // sets t.retryAfter
        auto failure = detail::statusFailure(resp, now());
        std::string text = std::move(failure.text) + redirectNote(t) +
                           (resp.Status == 403 ? detail::ssoNote(*curl, resp, root) : std::string());
        if (!failure.rateLimited) return Error(std::move(text));
        t.retryAfter = failure.retryAfter;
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
    impl->session.limits = {.minBytes = options.minBytes,
                            .minBytesTime = options.minBytesTime,
                            .maxAnswerTime = options.maxAnswerTime};
    impl->trace = std::move(options.trace);
    if (impl->trace) impl->connections = std::make_unique<detail::ConnectionNumbers>();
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
    auto checked = checkRoot(api, options.apiRoot ? *options.apiRoot : std::string(DefaultAPIRoot));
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
    impl->caFile = nonEmpty(options.caFile);
    impl->caDir = nonEmpty(options.caDir);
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
    std::optional<std::string> storeFile;
    std::optional<std::string> storeDir;
    if (impl->caFile || impl->caDir) {
        storeFile = impl->caFile;
        storeDir = impl->caDir;
        // The file checked is the one loaded, read once more, not a file put in its
        // place since.
        if (impl->caFd) {
            const std::string own = fmt::format("/proc/self/fd/{}", impl->caFd.get());
            if (::access(own.c_str(), R_OK) == 0) storeFile = own;
        }
    } else if (CURL* probe = api.easyInit(); probe != nullptr) {
        // A fresh handle reports the bundle and folder libcurl was built to use.
        char* file = nullptr;
        char* dir = nullptr;
        if (api.easyGetinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr) {
            storeFile = std::string(file);
        }
        if (api.easyGetinfo(probe, CURLINFO_CAPATH, &dir) == CURLE_OK && dir != nullptr) {
            storeDir = std::string(dir);
        }
        api.easyCleanup(probe);
    }
    if (const auto& fns = detail::tlsStore(); fns && (storeFile || storeDir)) {
        impl->trustStore =
            std::make_unique<detail::TrustStore>(*fns, std::move(storeFile), std::move(storeDir));
    }
    if (!impl->session.open(api) && !impl->refused)
        impl->refused = Error("não foi possível iniciar o cliente HTTP");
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
    c.session.cancel();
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
