#include "github/client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/shared_library.hpp"
#include "support/text.hpp"
#include "support/version.hpp"

namespace orvanta::github {

using support::Error;
using support::Fail;
using support::Result;

namespace {

constexpr std::string_view defaultAccept = "application/vnd.github.v3+json";

// What one answer may bring. A page of 100 repositories is well under a megabyte,
// so these stop only a server that sends without end (or a small compressed body
// that inflates without end), and they are checked while the bytes arrive.
constexpr std::size_t maxBodyBytes = std::size_t{32} << 20;     // after decompression
constexpr std::size_t maxHeaderBytes = std::size_t{256} << 10;  // every header line of one request
// GitHub's own messages take a few lines; anything longer is cut before it is shown.
constexpr std::size_t maxShownChars = 1000;

/// The libcurl entry points this file calls, resolved when libcurl is loaded.
struct curlFns {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_url) urlNew = nullptr;
    decltype(&::curl_url_cleanup) urlCleanup = nullptr;
    decltype(&::curl_url_set) urlSet = nullptr;
    decltype(&::curl_url_get) urlGet = nullptr;
    decltype(&::curl_free) freeString = nullptr;
};

Result<curlFns> loadCurl(const char* soname) {
    auto library = support::SharedLibrary::Open(soname, "libcurl");
    if (!library) return Fail(library.error());
    curlFns f;
    support::SharedLibrary::Binder bind(*library);
    bind("curl_global_init", f.globalInit);
    bind("curl_easy_init", f.easyInit);
    bind("curl_easy_cleanup", f.easyCleanup);
    bind("curl_easy_setopt", f.easySetopt);
    bind("curl_easy_perform", f.easyPerform);
    bind("curl_easy_getinfo", f.easyGetinfo);
    bind("curl_easy_strerror", f.easyStrerror);
    bind("curl_slist_append", f.slistAppend);
    bind("curl_slist_free_all", f.slistFreeAll);
    bind("curl_url", f.urlNew);
    bind("curl_url_cleanup", f.urlCleanup);
    bind("curl_url_set", f.urlSet);
    bind("curl_url_get", f.urlGet);
    bind("curl_free", f.freeString);
    if (!bind.Result()) return Fail(bind.Result().error());
    f.globalInit(CURL_GLOBAL_DEFAULT);
    return f;
}

/// libcurl, loaded and initialised on the first call, once for the whole process.
const Result<curlFns>& curl() {
    static const Result<curlFns> loaded = loadCurl("libcurl.so.4");
    return loaded;
}

/// Owns a parsed URL of libcurl's URL API.
struct parsedURL {
    const curlFns& api;
    CURLU* u;
    explicit parsedURL(const curlFns& fns) : api(fns), u(fns.urlNew()) {}
    ~parsedURL() { api.urlCleanup(u); }
    parsedURL(const parsedURL&) = delete;
    parsedURL& operator=(const parsedURL&) = delete;

    bool parse(const std::string& url) {
        return u && api.urlSet(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    std::string part(CURLUPart which) const {
        char* value = nullptr;
        if (api.urlGet(u, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
        std::string out(value);
        api.freeString(value);
        return out;
    }
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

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
Result<std::string> checkRoot(const curlFns& api, std::string root) {
    if (root.empty()) return Fail("GITHUB_API_URL está vazia");
    parsedURL url(api);
    if (!url.parse(root)) return Fail(fmt::format("GITHUB_API_URL inválida: {}", support::Quote(root)));
    const std::string scheme = lower(url.part(CURLUPART_SCHEME));
    const std::string host = lower(url.part(CURLUPART_HOST));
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

/// "2m05s" or "42s".
std::string formatDuration(long long seconds) {
    const long long minutes = seconds / 60;
    return minutes > 0 ? fmt::format("{}m{:02}s", minutes, seconds % 60) : fmt::format("{}s", seconds);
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
    const long long seconds = std::llround(std::abs(left));
    if (left < 0) return fmt::format("[limite de requisições renovado há {}]", formatDuration(seconds));
    return fmt::format("[limite de requisições renova em {}]", formatDuration(seconds));
}

/// The "[...]" list of the details of GitHub's error body.
std::string detailsText(const nlohmann::json& errors) {
    std::string out = "[";
    if (errors.is_array()) {
        for (const auto& e : errors) {
            std::string piece;
            if (e.is_string()) {
                piece = e.get<std::string>();
            } else if (e.is_object()) {
                auto field = [&](const char* k) {
                    auto it = e.find(k);
                    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
                };
                piece = field("resource");
                if (!field("field").empty()) piece += (piece.empty() ? "" : ".") + field("field");
                if (!field("code").empty()) piece += (piece.empty() ? "" : ": ") + field("code");
                if (!field("message").empty()) piece += (piece.empty() ? "" : " ") + field("message");
            }
            if (piece.empty()) continue;
            out += out.size() > 1 ? ", " : "";
            out += support::StripControl(piece);
            if (out.size() > maxShownChars * 4) break;  // the rest would be cut anyway
        }
    }
    return support::Shorten(out, maxShownChars) + "]";
}

/// Parses the Link header: the page number of the rel="next" entry, 0 when none.
Result<int> nextPage(const curlFns& api, std::string_view link) {
    while (!link.empty()) {
        auto comma = link.find(',');
        std::string_view entry = support::TrimSpace(link.substr(0, comma));
        link = comma == std::string_view::npos ? std::string_view() : link.substr(comma + 1);
        auto close = entry.find('>');
        if (!entry.starts_with('<') || close == std::string_view::npos) continue;
        std::string_view target = entry.substr(1, close - 1);
        std::string_view params = entry.substr(close + 1);
        bool isNext = false;
        while (!params.empty()) {
            auto semi = params.find(';');
            if (support::TrimSpace(params.substr(0, semi)) == "rel=\"next\"") isNext = true;
            params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        }
        if (!isNext) continue;
        parsedURL url(api);
        std::string query;
        if (url.parse(std::string(target))) query = url.part(CURLUPART_QUERY);
        std::string_view rest = query;
        while (!rest.empty()) {
            auto amp = rest.find('&');
            std::string_view pair = rest.substr(0, amp);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            if (!pair.starts_with("page=")) continue;
            std::string_view digits = pair.substr(5);
            int page = 0;
            // Decimal digits only, and a number an int holds: anything else is no page.
            const bool digitsOnly =
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
            if (digitsOnly && ec == std::errc() && end == digits.data() + digits.size() && page > 0)
                return page;
            break;
        }
        return Fail(
            fmt::format("cabeçalho Link sem número de página válido: {}",
                        support::Quote(support::Shorten(support::StripControl(target), maxShownChars))));
    }
    return 0;
}

}  // namespace

struct Client::Impl {
    /// Why a callback ended the transfer early.
    enum class stop { none, bodyTooLarge, headersTooLarge, noMemory };

    const curlFns* curl = nullptr;  // set once libcurl is loaded
    CURL* easy = nullptr;
    std::string authHeader;  // "Authorization: Bearer ..." — never part of an error text
    std::string root;
    std::optional<Error> refused;  // why no request may be sent
    std::function<std::chrono::system_clock::time_point()> now;
    std::string body;
    std::size_t headerBytes = 0;
    stop stopped = stop::none;
    Response resp;
    char errbuf[CURL_ERROR_SIZE] = {};

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (easy) curl->easyCleanup(easy);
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
    // `Get` then reports from `stopped`.
    static std::size_t onBody(char* data, std::size_t size, std::size_t n, void* self) noexcept {
        auto* impl = static_cast<Impl*>(self);
        const std::size_t bytes = size * n;
        if (bytes > maxBodyBytes - impl->body.size()) {
            impl->stopped = stop::bodyTooLarge;
            return 0;
        }
        try {
            impl->body.append(data, bytes);
        } catch (...) {
            impl->stopped = stop::noMemory;
            return 0;
        }
        return bytes;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* self) noexcept {
        auto* impl = static_cast<Impl*>(self);
        const std::size_t bytes = size * n;
        impl->headerBytes += bytes;
        if (impl->headerBytes > maxHeaderBytes) {
            impl->stopped = stop::headersTooLarge;
            return 0;
        }
        try {
            impl->header(std::string_view(data, bytes));
        } catch (...) {
            impl->stopped = stop::noMemory;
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
                resp.Headers.emplace_back(lower(support::TrimSpace(line.substr(0, colon))),
                                          std::string(support::TrimSpace(line.substr(colon + 1))));
            if (key == "content-length") reserveBody(value);
        }
    }
};

std::string Response::Header(std::string_view name) const {
    const std::string key = lower(name);
    for (const auto& [k, v] : Headers) {
        if (k == key) return v;
    }
    return {};
}

Client::Client(std::unique_ptr<Impl> impl) : gh(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Client NewClient(std::string token, ClientOptions options) {
    auto impl = std::make_unique<Client::Impl>();
    impl->now = options.now ? options.now : [] { return std::chrono::system_clock::now(); };
    const auto& loaded = curl();
    if (!loaded) {
        impl->refused = loaded.error();
        return Client(std::move(impl));
    }
    const curlFns& api = *loaded;
    impl->curl = &api;
    std::string root;
    if (options.apiRoot) {
        root = *options.apiRoot;
    } else if (const char* env = std::getenv("GITHUB_API_URL"); env != nullptr) {
        root = env;
    } else {
        root = DefaultAPIRoot;
    }
    auto checked = checkRoot(api, root);
    if (!checked) {
        impl->refused = checked.error();
    } else {
        impl->root = *checked;
    }
    const std::string_view trimmed = support::TrimSpace(token);
    // A line break in the token would let it write further request headers.
    if (std::any_of(trimmed.begin(), trimmed.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        impl->refused =
            Error("o token armazenado contém caracteres de controle; execute: orvanta-cli auth set");
    }
    impl->authHeader = fmt::format("Authorization: Bearer {}", trimmed);
    impl->easy = api.easyInit();
    if (impl->easy == nullptr && !impl->refused)
        impl->refused = Error("não foi possível iniciar o cliente HTTP");
    if (impl->easy != nullptr) {
        CURL* e = impl->easy;
        api.easySetopt(e, CURLOPT_USERAGENT, ("orvanta-cli/" + std::string(support::Version)).c_str());
        api.easySetopt(e, CURLOPT_ACCEPT_ENCODING, "");
        api.easySetopt(e, CURLOPT_NOSIGNAL, 1L);
        api.easySetopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        api.easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects on the same server are followed (a renamed organisation); libcurl
        // drops the Authorization header when the host, port or scheme changes, and
        // https never falls back to http.
        api.easySetopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        api.easySetopt(e, CURLOPT_MAXREDIRS, 5L);
        api.easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                       impl->root.starts_with("http:") ? "http,https" : "https");
        // Plain http goes only to this machine; a proxy named in the environment
        // (http_proxy, ALL_PROXY) could be another one, and would receive the token
        // in the clear. Over https a proxy only relays the encrypted stream.
        if (impl->root.starts_with("http:")) api.easySetopt(e, CURLOPT_PROXY, "");
        // No deadline on a request, but a dead peer must not hang the user forever.
        api.easySetopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
        api.easySetopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api.easySetopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
        api.easySetopt(e, CURLOPT_WRITEFUNCTION, &Client::Impl::onBody);
        api.easySetopt(e, CURLOPT_WRITEDATA, impl.get());
        api.easySetopt(e, CURLOPT_HEADERFUNCTION, &Client::Impl::onHeader);
        api.easySetopt(e, CURLOPT_HEADERDATA, impl.get());
        api.easySetopt(e, CURLOPT_ERRORBUFFER, impl->errbuf);
    }
    return Client(std::move(impl));
}

Result<Response> Client::Get(std::string_view path, const Query& query, std::string_view accept) {
    Impl& c = *gh;
    if (c.refused) return Fail(*c.refused);
    std::string url = c.root + std::string(path);
    const std::string q = encodeQuery(query);
    if (!q.empty()) url += "?" + q;

    struct slist {
        const curlFns& api;
        curl_slist* head = nullptr;
        ~slist() { api.slistFreeAll(head); }
        void add(const std::string& h) { head = api.slistAppend(head, h.c_str()); }
    } headers{*c.curl};
    headers.add(fmt::format("Accept: {}", accept.empty() ? defaultAccept : accept));
    headers.add("X-GitHub-Api-Version: 2022-11-28");
    headers.add(c.authHeader);

    c.body.clear();
    c.headerBytes = 0;
    c.stopped = Impl::stop::none;
    c.resp = Response{};
    c.resp.URL = redact(url);
    c.errbuf[0] = '\0';
    c.curl->easySetopt(c.easy, CURLOPT_URL, url.c_str());
    c.curl->easySetopt(c.easy, CURLOPT_HTTPGET, 1L);
    c.curl->easySetopt(c.easy, CURLOPT_HTTPHEADER, headers.head);
    const CURLcode rc = c.curl->easyPerform(c.easy);
    c.curl->easySetopt(c.easy, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK) {
        const std::string shown = std::move(c.resp.URL);
        // The partial body goes now: a refused answer must not stay in memory.
        c.body = std::string();
        c.resp = Response{};
        switch (c.stopped) {
            case Impl::stop::bodyTooLarge:
                return Fail(
                    fmt::format("resposta inválida do GitHub em GET {}: o corpo passa do limite de {} MiB",
                                shown, maxBodyBytes >> 20));
            case Impl::stop::headersTooLarge:
                return Fail(fmt::format(
                    "resposta inválida do GitHub em GET {}: os cabeçalhos passam do limite de {} KiB", shown,
                    maxHeaderBytes >> 10));
            case Impl::stop::noMemory:
                return Fail(fmt::format("GET {}: memória insuficiente para a resposta", shown));
            case Impl::stop::none:
                break;
        }
        const std::string why = c.errbuf[0] != '\0' ? c.errbuf : c.curl->easyStrerror(rc);
        return Fail(fmt::format("GET {}: {}", shown, why));
    }
    Response resp = std::move(c.resp);
    resp.Body = std::move(c.body);
    c.curl->easyGetinfo(c.easy, CURLINFO_RESPONSE_CODE, &resp.Status);

    if (resp.Status == 202) return Fail("job scheduled on GitHub side; try again later");
    if (resp.Status < 200 || resp.Status > 299) {
        std::string message;
        nlohmann::json errors;
        auto parsed = nlohmann::json::parse(resp.Body, nullptr, false);
        if (parsed.is_object()) {
            if (auto it = parsed.find("message"); it != parsed.end() && it->is_string()) {
                message = support::Shorten(support::StripControl(it->get<std::string>()), maxShownChars);
            }
            if (auto it = parsed.find("errors"); it != parsed.end()) errors = *it;
        }
        const bool rateLimited = resp.Status == 403 && resp.Header("x-ratelimit-remaining") == "0";
        return Fail(fmt::format("GET {}: {} {} {}", resp.URL, resp.Status, message,
                                rateLimited ? rateResetText(resp, c.now()) : detailsText(errors)));
    }
    auto next = nextPage(*c.curl, resp.Header("link"));
    if (!next) return Fail(fmt::format("GET {}: {}", resp.URL, next.error().Message()));
    resp.NextPage = *next;
    return resp;
}

const std::string& Client::APIRoot() const {
    return gh->root;
}

std::string Client::TokenSettingsURL() const {
    return github::TokenSettingsURL(gh->root);
}

std::string TokenSettingsURL(std::string_view apiRoot) {
    const std::string fallback = "https://github.com/settings/tokens";
    const auto& loaded = curl();
    if (!loaded) return fallback;
    parsedURL url(*loaded);
    if (apiRoot.empty() || !url.parse(std::string(apiRoot))) return fallback;
    const std::string host = lower(url.part(CURLUPART_HOST));
    if (host == "api.github.com") return fallback;
    std::string out = lower(url.part(CURLUPART_SCHEME)) + "://" + host;
    if (const std::string port = url.part(CURLUPART_PORT); !port.empty()) out += ":" + port;
    return out + "/settings/tokens";
}

std::string PathSegment(std::string_view segment) {
    return percentEncode(segment);
}

}  // namespace orvanta::github
