#include <optional>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "github/client.hpp"
#include "testkit/fake_github.hpp"

namespace orvanta::github {
namespace {

using testing::HasSubstr;
using testkit::FakeGitHub;
using testkit::TeamSpec;

Client clientFor(const FakeGitHub& gh) {
    return NewClient("tok", {.apiRoot = gh.URL()});
}

TEST(Scopes, SplitTrimAndMatchWholePieces) {
    struct Case {
        const char* scopes;
        bool repo;
        bool readOrg;
    };
    const Case cases[] = {
        {"repo, read:org", true, true},
        {"public_repo, read:user", false, false},
        {"repo:status", true, false},
        {"admin:org", false, true},
        {"write:org", false, true},
        {" repo , gist", true, false},
        {"repository, read:org_extra", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasRepoScope(c.scopes), c.repo) << c.scopes;
        EXPECT_EQ(hasReadOrgScope(c.scopes), c.readOrg) << c.scopes;
    }
}

TEST(CheckToken, ReadsLoginAndScopesOrTreatsTheTokenAsFineGrained) {
    FakeGitHub gh;
    std::string scopes;
    std::string body;
    bool sendHeader = true;
    gh.Route("/user", [&](const auto&) {
        testkit::FakeResponse r{.body = body};
        if (sendHeader) r.headers.emplace_back("X-OAuth-Scopes", scopes);
        return r;
    });
    auto c = clientFor(gh);

    body = R"({"login":"ana\u001b]0;x\u0007","id":1})";
    scopes = "repo, read:org";
    auto classic = c.CheckToken();
    ASSERT_TRUE(classic) << classic.error().Message();
    EXPECT_EQ(classic->Login, "ana]0;x");
    EXPECT_EQ(classic->Scopes, "repo, read:org");
    EXPECT_FALSE(classic->IsFineGrained);
    EXPECT_TRUE(classic->HasRepoScope);
    EXPECT_TRUE(classic->HasReadOrg);

    scopes = "public_repo";
    auto narrow = c.CheckToken();
    ASSERT_TRUE(narrow);
    EXPECT_FALSE(narrow->HasRepoScope);
    EXPECT_FALSE(narrow->HasReadOrg);

    body = R"({"id":1})";  // no login: empty, not an error
    for (bool header : {true, false}) {
        sendHeader = header;
        scopes = "";
        auto fine = c.CheckToken();
        ASSERT_TRUE(fine);
        EXPECT_EQ(fine->Login, "");
        EXPECT_EQ(fine->Scopes, "");
        EXPECT_TRUE(fine->IsFineGrained);
        EXPECT_TRUE(fine->HasRepoScope);
        EXPECT_TRUE(fine->HasReadOrg);
    }
}

TEST(CheckToken, TheTokensFormDecidesItsKindBeforeTheScopesHeader) {
    // GitHub sends the same empty X-OAuth-Scopes for a fine-grained token and for a
    // classic one without any scope: only the token's form tells them apart.
    FakeGitHub gh;
    std::optional<std::string> header;
    gh.Route("/user", [&](const auto&) {
        testkit::FakeResponse r{.body = R"({"login":"ana"})"};
        if (header) r.headers.emplace_back("X-OAuth-Scopes", *header);
        return r;
    });
    enum class Kind { Fine, Classic, ByHeader };
    const std::pair<std::string, Kind> tokens[] = {
        {"github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz", Kind::Fine},
        {"ghu_16C7e42F292c6912E7710c838347Ae178B4a", Kind::Fine},
        {"ghs_16C7e42F292c6912E7710c838347Ae178B4a", Kind::Fine},
        {"ghp_16C7e42F292c6912E7710c838347Ae178B4a", Kind::Classic},
        {"gho_16C7e42F292c6912E7710c838347Ae178B4a", Kind::Classic},
        {"0123456789abcdef0123456789abcdef01234567", Kind::Classic},
        {"0123456789abcdef0123456789abcdef0123456", Kind::ByHeader},   // 39 characters
        {"0123456789abcdef0123456789abcdef0123456g", Kind::ByHeader},  // not hexadecimal
        {"ghx_16C7e42F292c6912E7710c838347Ae178B4a", Kind::ByHeader},  // no such prefix
        {"tok-123", Kind::ByHeader},
    };
    const std::optional<std::string> headers[] = {std::nullopt, "", "repo", "repo, read:org"};
    for (const auto& [token, kind] : tokens) {
        auto c = NewClient(token, {.apiRoot = gh.URL()});
        for (const auto& h : headers) {
            header = h;
            const std::string scopes = h.value_or("");
            const std::string label = token + " / " + h.value_or("<absent>");
            auto info = c.CheckToken();
            ASSERT_TRUE(info) << label << ": " << info.error().Message();
            const bool fine = kind == Kind::Fine || (kind == Kind::ByHeader && scopes.empty());
            EXPECT_EQ(info->Scopes, scopes) << label;
            EXPECT_EQ(info->IsFineGrained, fine) << label;
            EXPECT_EQ(info->HasRepoScope, fine || scopes.starts_with("repo")) << label;
            EXPECT_EQ(info->HasReadOrg, fine || scopes == "repo, read:org") << label;
        }
    }
}

TEST(CheckToken, RevokedTokenFailsWithBothPrefixes) {
    FakeGitHub gh;
    gh.Json("/user", FakeGitHub::ErrorBody("Bad credentials"), 401);
    auto r = clientFor(gh).CheckToken();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "token inválido ou sem acesso: GET " + gh.URL() + "user: 401 Bad credentials []");
    ASSERT_NE(r.error().Cause(), nullptr);
}

TEST(ListUserTeams, KeepsTheOrganisationsTeamsAcrossPagesInOrder) {
    FakeGitHub gh;
    std::vector<TeamSpec> teams;
    for (int i = 0; i < 250; ++i) {
        // Every fifth team belongs elsewhere; letter case of the organisation does not matter.
        std::string org = i % 5 == 4 ? "acme" : (i % 2 ? "Orvanta" : "orvanta");
        teams.push_back({.id = 100 + i,
                         .name = "Time " + std::to_string(i),
                         .slug = "t" + std::to_string(i),
                         .org = org});
    }
    teams[0].description = "Pagamentos";
    teams[0].reposCount = 7;
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < teams.size(); i += 100) {
        pages.push_back(
            FakeGitHub::TeamsJSON({teams.begin() + static_cast<long>(i),
                                   teams.begin() + static_cast<long>(std::min(i + 100, teams.size()))}));
    }
    gh.Paged("/user/teams", pages);

    auto r = clientFor(gh).ListUserTeams("orvanta");
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(r->size(), 200u);
    const Team& first = r->front();
    EXPECT_EQ(first.ID, 100);
    EXPECT_EQ(first.Name, "Time 0");
    EXPECT_EQ(first.Slug, "t0");
    EXPECT_EQ(first.Description, "Pagamentos");
    EXPECT_EQ(first.Privacy, "closed");
    EXPECT_EQ(first.RepoCount, 7);
    EXPECT_EQ((*r)[1].Name, "Time 1");
    EXPECT_EQ(r->back().Name, "Time 248");

    auto reqs = gh.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_FALSE(reqs[0].hasParam("page"));
    EXPECT_EQ(reqs[0].query, "per_page=100");
    EXPECT_EQ(reqs[1].query, "page=2&per_page=100");
    EXPECT_EQ(reqs[2].query, "page=3&per_page=100");
    EXPECT_EQ(reqs[0].header("accept"), "application/vnd.github.v3+json");
}

TEST(ListUserTeams, ExplainsWhyNoTeamWasFound) {
    FakeGitHub gh;
    auto c = clientFor(gh);

    gh.Paged("/user/teams", {FakeGitHub::TeamsJSON({{.id = 1, .name = "A", .org = "Acme"},
                                                    {.id = 2, .name = "B", .org = "Beta"},
                                                    {.id = 3, .name = "C", .org = "Acme"}})});
    auto elsewhere = c.ListUserTeams("outra");
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().Message(),
              "você está em 2 org(s) [Acme, Beta], mas nenhuma delas é 'outra'.\n\n"
              "Verifique se o Resource owner do token é a org 'orvanta'.");

    for (const auto& body : {std::string("[]"), FakeGitHub::TeamsJSON({{.id = 9, .name = "Solto"}})}) {
        gh.Paged("/user/teams", {body});
        auto none = c.ListUserTeams("orvanta");
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().Message(),
                  "nenhum time retornado pela API.\n\n"
                  "Possível causa: token sem permissão para listar times.\n\n"
                  "  Token clássico:     escopo 'read:org' obrigatório\n"
                  "  Token fine-grained: Organization → Members: Read\n"
                  "                      Resource owner deve ser a org 'orvanta' (não sua conta pessoal)");
    }

    gh.Json("/user/teams", FakeGitHub::ErrorBody("Bad credentials"), 401);
    auto failed = c.ListUserTeams("orvanta");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), "erro ao listar times do usuário: GET " + gh.URL() +
                                            "user/teams?per_page=100: 401 Bad credentials []");
}

TEST(ListTeamRepos, KeepsArchivedReposAndInfersAreas) {
    FakeGitHub gh;
    gh.Paged("/orgs/orvanta/teams/core team/repos",  // the server decodes the path
             {FakeGitHub::ReposJSON(
                 {{.name = "backend-pay", .isPrivate = true},
                  {.name = "old-portal", .archived = true, .description = "Legado\n\x1b[31mvermelho"}})});
    auto c = clientFor(gh);
    auto r = c.ListTeamRepos("orvanta", "core team");
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(r->size(), 2u);
    const areas::Repo& pay = (*r)[0];
    EXPECT_EQ(pay.Name, "backend-pay");
    EXPECT_EQ(pay.CloneURL, "https://github.com/orvanta/backend-pay.git");
    EXPECT_EQ(pay.SSHURL, "git@github.com:orvanta/backend-pay.git");
    EXPECT_EQ(pay.Area, "backend");
    EXPECT_TRUE(pay.Private);
    EXPECT_FALSE(pay.Archived);
    EXPECT_EQ((*r)[1].Area, "frontend");
    EXPECT_TRUE((*r)[1].Archived);
    EXPECT_EQ((*r)[1].Description, "Legado [31mvermelho");
    EXPECT_EQ(gh.Requests()[0].header("accept"), "application/vnd.github.mercy-preview+json");

    auto missing = c.ListTeamRepos("orvanta", "sumiu\"x");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().Message(),
                testing::StartsWith("erro ao listar repos do time \"sumiu\\\"x\": GET " + gh.URL() +
                                    "orgs/orvanta/teams/sumiu%22x/repos?per_page=100: 404 Not Found []"));
}

TEST(OrgRepos, ListAndCountWalkTheSameListing) {
    FakeGitHub gh;
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "a"}, {.name = "b", .isPrivate = true}}),
                                     R"([{"name":"c","archived":true}])"});
    auto c = clientFor(gh);

    auto counts = c.CountOrgRepos("orvanta");
    ASSERT_TRUE(counts) << counts.error().Message();
    EXPECT_EQ(counts->Total, 3);
    EXPECT_EQ(counts->Public, 2);  // "c" has no "private": public
    EXPECT_EQ(counts->Private, 1);

    auto repos = c.ListOrgRepos("orvanta");
    ASSERT_TRUE(repos);
    ASSERT_EQ(repos->size(), 3u);
    EXPECT_FALSE((*repos)[2].Private);
    EXPECT_EQ((*repos)[2].CloneURL, "");
    for (const auto& req : gh.Requests()) {
        EXPECT_EQ(req.header("accept"),
                  "application/vnd.github.mercy-preview+json, application/vnd.github.nebula-preview+json");
    }
    EXPECT_EQ(gh.Requests()[1].query, "page=2&per_page=100&type=all");
}

TEST(OrgRepos, AFailedPageFailsTheWholeQuery) {
    FakeGitHub gh;
    gh.Route("/orgs/orvanta/repos", [&](const testkit::FakeRequest& req) {
        if (!req.hasParam("page")) {
            return testkit::FakeResponse{
                .body = FakeGitHub::ReposJSON({{.name = "a"}}),
                .headers = {{"Link", "<" + gh.URL() +
                                         "orgs/orvanta/repos?page=2&per_page=100&type=all>; rel=\"next\""}}};
        }
        return testkit::FakeResponse{.status = 500, .body = FakeGitHub::ErrorBody("Server Error")};
    });
    auto c = clientFor(gh);
    const std::string cause =
        "GET " + gh.URL() + "orgs/orvanta/repos?page=2&per_page=100&type=all: 500 Server Error []";

    auto repos = c.ListOrgRepos("orvanta");
    ASSERT_FALSE(repos);
    EXPECT_EQ(repos.error().Message(), "erro ao listar repositórios da org \"orvanta\": " + cause);
    auto counts = c.CountOrgRepos("orvanta");
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().Message(), cause);
}

}  // namespace
}  // namespace orvanta::github
