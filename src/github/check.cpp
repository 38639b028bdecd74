#include "github/check.hpp"

#include <fmt/format.h>

#include "github/client.hpp"
#include "github/decode.hpp"
#include "github/pages.hpp"
#include "support/text.hpp"

namespace orvanta::github {

using support::Fail;
using support::Result;

namespace {

// Both organisation queries ask for the topics and visibility previews.
constexpr std::string_view orgReposAccept =
    "application/vnd.github.mercy-preview+json, application/vnd.github.nebula-preview+json";

std::string orgReposPath(std::string_view org) {
    return fmt::format("orgs/{}/repos", PathSegment(org));
}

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

bool hasRepoScope(std::string_view scopes) {
    return anyScope(scopes, [](std::string_view s) { return s == "repo" || s.starts_with("repo:"); });
}

bool hasReadOrgScope(std::string_view scopes) {
    return anyScope(
        scopes, [](std::string_view s) { return s == "read:org" || s == "write:org" || s == "admin:org"; });
}

Result<TokenInfo> Client::CheckToken() {
    auto fail = [](support::Error cause) {
        return Fail(support::Wrap("token inválido ou sem acesso: ", cause));
    };
    auto resp = Get("user");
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
    // GitHub reports no scopes for fine-grained tokens: their rights are set per repository.
    info.IsFineGrained = info.Scopes.empty();
    info.HasRepoScope = info.IsFineGrained || hasRepoScope(info.Scopes);
    info.HasReadOrg = info.IsFineGrained || hasReadOrgScope(info.Scopes);
    return info;
}

Result<std::vector<Repo>> Client::ListOrgRepos(std::string_view org) {
    std::vector<Repo> repos;
    auto walked = detail::walkPages(*this, orgReposPath(org), {{"type", "all"}}, orgReposAccept,
                                    [&](std::span<const detail::Record> items) {
                                        for (const auto& item : items)
                                            repos.push_back(detail::repoFrom(item));
                                    });
    if (!walked) {
        return Fail(support::Wrap(fmt::format("erro ao listar repositórios da org {}: ", support::Quote(org)),
                                  walked.error()));
    }
    return repos;
}

Result<RepoCounts> Client::CountOrgRepos(std::string_view org) {
    RepoCounts counts;
    auto walked = detail::walkPages(*this, orgReposPath(org), {{"type", "all"}}, orgReposAccept,
                                    [&](std::span<const detail::Record> items) {
                                        for (const auto& item : items) {
                                            ++counts.Total;
                                            if (detail::flag(item, detail::Field::is_private)) {
                                                ++counts.Private;
                                            } else {
                                                ++counts.Public;
                                            }
                                        }
                                    });
    if (!walked) return Fail(walked.error());
    return counts;
}

}  // namespace orvanta::github
