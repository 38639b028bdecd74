#include "github/check.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "github/client.hpp"
#include "github/decode.hpp"
#include "support/text.hpp"

namespace orvanta::github {

using support::Fail;
using support::Result;

namespace {

/// True when one trimmed piece of the comma-separated `scopes` satisfies `match`.
template <class Match>
bool anyScope(std::string_view scopes, Match match) {
    while (true) {
        auto comma = scopes.find(',');
        if (match(support::TrimSpace(scopes.substr(0, comma)))) return true;
        if (comma == std::string_view::npos) return false;
        scopes.remove_prefix(comma + 1);
    }
}

}  // namespace

TokenForm TokenFormOf(std::string_view token) {
    token = support::TrimSpace(token);
    for (std::string_view prefix : {"github_pat_", "ghu_", "ghs_"}) {
        if (token.starts_with(prefix)) return TokenForm::FineGrained;
    }
    if (token.starts_with("ghp_") || token.starts_with("gho_")) return TokenForm::Classic;
    const bool oldClassic =
        token.size() == 40 && std::all_of(token.begin(), token.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    return oldClassic ? TokenForm::Classic : TokenForm::Unknown;
}

bool hasRepoScope(std::string_view scopes) {
    return anyScope(scopes, [](std::string_view s) { return s == "repo" || s.starts_with("repo:"); });
}

bool hasReadOrgScope(std::string_view scopes) {
    return anyScope(
        scopes, [](std::string_view s) { return s == "read:org" || s == "write:org" || s == "admin:org"; });
}

Result<TokenInfo> Client::CheckToken() {
    auto fail = [](support::Error cause) {
        return Fail(support::Wrap("token inválido ou sem acesso: ", std::move(cause)));
    };
    auto resp = Get("user");
    // A limit says nothing about the token: "inválido" would send the user to make
    // a new one for nothing.
    if (!resp && support::Is(resp.error(), ErrRateLimited)) {
        return Fail(support::Wrap("limite de requisições do GitHub atingido: ", resp.error()));
    }
    if (!resp) return fail(resp.error());
    detail::JsonReader reader;
    auto user = reader.object(*resp);
    if (!user) return fail(user.error());
    TokenInfo info;
    try {
        info.Login = detail::text(**user, detail::Field::login);
    } catch (const detail::DecodeError& e) {
        return fail(
            support::Error(fmt::format("resposta inesperada do GitHub em GET {}: {}", resp->URL, e.message)));
    }
    info.Scopes = support::StripControl(resp->Header("x-oauth-scopes"));
    // GitHub reports no scopes for fine-grained tokens: their rights are set per
    // repository. It sends the same empty header for a classic token that has no
    // scope at all, so a form that names its kind decides before the header does.
    switch (Form()) {
        case TokenForm::FineGrained:
            info.IsFineGrained = true;
            break;
        case TokenForm::Classic:
            info.IsFineGrained = false;
            break;
        case TokenForm::Unknown:
            info.IsFineGrained = info.Scopes.empty();
            break;
    }
    info.HasRepoScope = info.IsFineGrained || hasRepoScope(info.Scopes);
    info.HasReadOrg = info.IsFineGrained || hasReadOrgScope(info.Scopes);
    return info;
}

}  // namespace orvanta::github
