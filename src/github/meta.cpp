#include "github/meta.hpp"

#include <nlohmann/json.hpp>

#include "support/text.hpp"

namespace orvanta::github {

namespace {

constexpr std::string_view httpsScheme = "https://";
constexpr std::string_view settingsPage = "/settings/tokens";

/// The token settings page of `apiRoot` already names its web server; an empty
/// root is one that was refused.
std::string webServer(std::string_view apiRoot) {
    if (apiRoot.empty()) return {};
    std::string page = TokenSettingsURL(apiRoot);
    if (!page.ends_with(settingsPage)) return {};
    page.resize(page.size() - settingsPage.size());
    return page;
}

/// True for a key's base64 text: nothing that could end a known_hosts field or line.
bool plainBase64(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

bool plainKeyType(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        // Lower-case letters, digits, '-', '@' and '.' only, so a type with a space, newline or
        // capital letter is refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '@' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string WebHost(std::string_view apiRoot) {
    const std::string root = support::AsciiLower(apiRoot.substr(0, httpsScheme.size()));
    if (root != httpsScheme) return {};
    const std::string server = webServer(apiRoot);
    // The derived server is checked too, since it comes from TokenSettingsURL and not from the
    // root itself.
    if (!server.starts_with(httpsScheme)) return {};
    std::string host = server.substr(httpsScheme.size());
    // git leaves the scheme's own port out of the host it names.
    if (host.ends_with(":443")) host.resize(host.size() - 4);
    return host;
}

std::string SSHHost(std::string_view apiRoot) {
    std::string host = WebHost(apiRoot);
    if (host.starts_with('[')) {
        const std::size_t end = host.find(']');
        // "[::1]:8443" gives "::1"; a '[' with no ']' gives an empty host.
        return end == std::string::npos ? std::string() : host.substr(1, end - 1);
    }
    if (const std::size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    return host;
}

std::string WebBaseURL(std::string_view apiRoot) {
    const std::string server = webServer(apiRoot);
    return server.empty() ? "https://github.com" : server;
}

support::Result<std::vector<std::string>> SSHHostKeys(Client& client) {
    auto answer = client.Get("meta");
    if (!answer) return support::Fail(answer.error());
    const auto doc = nlohmann::json::parse(answer->Body, nullptr, false);
    std::vector<std::string> keys;
    // A body that is not a JSON object is an error, but a missing or non-list ssh_keys is an empty
    // list.
    if (!doc.is_object()) return support::Fail("resposta inválida da API em meta");
    const auto found = doc.find("ssh_keys");
    if (found == doc.end() || !found->is_array()) return keys;
    for (const auto& item : *found) {
        if (!item.is_string()) continue;
        const std::string text(support::TrimSpace(item.get<std::string>()));
        const std::size_t blank = text.find(' ');
        if (blank == std::string::npos) continue;
        const std::string_view type = std::string_view(text).substr(0, blank);
        // Split at the first space only, so a line with a comment after the key fails plainBase64
        // and is dropped; a kept line is the whole trimmed text.
        const std::string_view value = std::string_view(text).substr(blank + 1);
        if (plainKeyType(type) && plainBase64(value)) keys.push_back(text);
    }
    return keys;
}

}  // namespace orvanta::github
