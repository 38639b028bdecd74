/*
 * Lists the user's teams and a team's repositories through the paged walk, decoding each entry
 * into a Team or a Repo. ListUserTeams keeps only teams whose organization login equals `org`
 * ignoring case. It also records each distinct login it sees, so that an empty result can name the
 * orgs the token does reach, or point at token permissions when it saw none. ListTeamRepos pages
 * the team's repository path, with `org` and `slug` passed through PathSegment, and wraps any walk
 * failure with the quoted slug.
 */
#include "github/teams.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "github/client.hpp"
#include "github/decode.hpp"
#include "github/pages.hpp"
#include "support/text.hpp"

namespace orvanta::github {

using support::Fail;
using support::Result;

namespace {

// Used only when the walk succeeded but no team carried an organization login at all.
constexpr std::string_view noTeamText =
    "nenhum time retornado pela API.\n\n"
    "Possível causa: token sem permissão para listar times.\n\n"
    "  Token clássico:     escopo 'read:org' obrigatório\n"
    "  Token fine-grained: Organization → Members: Read\n"
    "                      Resource owner deve ser a org 'orvanta' (não sua conta pessoal)";

}  // namespace

Result<std::vector<Team>> Client::ListUserTeams(std::string_view org) {
    std::vector<Team> teams;
    std::vector<std::string> orgsSeen;
    auto onTeam = [&](const detail::Record& item) {
        std::string login;
        if (const auto* organization = detail::object(item, detail::Field::organization)) {
            login = detail::text(*organization, detail::Field::login);
        }
        // A team without an organization object gives an empty login, which is never recorded; it
        // is kept only when `org` is empty too.
        if (!login.empty() && std::find(orgsSeen.begin(), orgsSeen.end(), login) == orgsSeen.end()) {
            orgsSeen.push_back(login);
        }
        if (!support::EqualFold(login, org)) return;
        Team t;
        t.ID = detail::integer(item, detail::Field::id);
        t.Name = detail::text(item, detail::Field::name);
        t.Slug = detail::text(item, detail::Field::slug);
        t.Description = detail::text(item, detail::Field::description);
        t.Privacy = detail::text(item, detail::Field::privacy);
        t.RepoCount = detail::integer(item, detail::Field::repos_count);
        teams.push_back(std::move(t));
    };
    auto walked = detail::walkPages(*this, "user/teams", {}, {}, [&](std::span<const detail::Record> items) {
        for (const auto& item : items) onTeam(item);
    });
    if (!walked) return Fail(support::Wrap("erro ao listar times do usuário: ", walked.error()));
    // An empty list is never returned as success: it becomes one of the two failures below.
    if (!teams.empty()) return teams;
    if (orgsSeen.empty()) return Fail(std::string(noTeamText));
    std::string joined;
    // Logins are joined in first-seen order; seeing "acme" then "beta" gives "acme, beta" and a
    // count of 2.
    for (const auto& o : orgsSeen) joined += (joined.empty() ? "" : ", ") + o;
    return Fail(
        fmt::format("você está em {} org(s) [{}], mas nenhuma delas é '{}'.\n\n"
                    "Verifique se o Resource owner do token é a org 'orvanta'.",
                    orgsSeen.size(), joined, org));
}

Result<std::vector<areas::Repo>> Client::ListTeamRepos(std::string_view org, std::string_view slug) {
    std::vector<areas::Repo> repos;
    auto walked = detail::walkPages(
        *this, fmt::format("orgs/{}/teams/{}/repos", PathSegment(org), PathSegment(slug)), {},
        "application/vnd.github.mercy-preview+json", [&](std::span<const detail::Record> items) {
            for (const auto& item : items) repos.push_back(detail::repoFrom(item));
        });
    if (!walked) {
        return Fail(support::Wrap(fmt::format("erro ao listar repos do time {}: ", support::Quote(slug)),
                                  walked.error()));
    }
    return repos;
}

}  // namespace orvanta::github
