#include "github/failure.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "github/shown.hpp"
#include "support/text.hpp"

namespace orvanta::github::detail {

namespace {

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

}  // namespace

StatusFailure statusFailure(const Response& resp, std::chrono::system_clock::time_point now) {
    std::string message;
    nlohmann::json errors;
    auto parsed = nlohmann::json::parse(resp.Body, nullptr, false);
    if (parsed.is_object()) {
        if (auto it = parsed.find("message"); it != parsed.end() && it->is_string()) {
            message = shownText(it->get<std::string>());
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
        tail = fmt::format("[limite de requisições renova em {}]", support::MinutesSecondsText(*retryAfter));
    } else if (exhausted) {
        tail = rateResetText(resp, now);
    } else {
        tail = "[limite de requisições esgotado]";
    }
    return {.text = fmt::format("GET {}: {} {} {}", resp.URL, resp.Status, message, tail),
            .rateLimited = rateLimited,
            .retryAfter = rateLimited ? retryAfter : std::nullopt};
}

// The address is the server's: it is shown only when it is https on the API's
// own host or github.com, else the token settings page stands in.
std::string ssoNote(const CurlFns& api, const Response& resp, const std::string& root) {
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
    ParsedURL url(api);
    ParsedURL apiURL(api);
    // A cut address would lead nowhere: a long one is not shown either.
    const bool trusted =
        !address.empty() && address.size() <= maxShownChars && url.parse(address) && apiURL.parse(root) &&
        support::AsciiLower(url.part(CURLUPART_SCHEME)) == "https" && url.part(CURLUPART_USER).empty() &&
        (support::AsciiLower(url.part(CURLUPART_HOST)) == "github.com" ||
         support::AsciiLower(url.part(CURLUPART_HOST)) == support::AsciiLower(apiURL.part(CURLUPART_HOST)));
    return fmt::format(
        "\nA organização exige login único (SAML SSO) para este token: autorize-o para a organização em "
        "{}",
        trusted ? address : github::TokenSettingsURL(root));
}

std::string bytesText(std::uint64_t bytes) {
    if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

}  // namespace orvanta::github::detail
