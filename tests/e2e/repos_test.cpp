/*
 * End-to-end tests of `repos list` and `repos teams`, run as the built binary against a fake
 * GitHub. The fixture signs in at a fresh home before each test. Each test then registers routes
 * or paged responses on the fake and runs the command through run. It checks stdout, stderr, the
 * exit status, and the requests and connections the fake recorded.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/fake_github.hpp"
#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testkit::FakeGitHub;

/// The built binary with a throwaway HOME holding a token file, the fake GitHub as
/// its API and no reachable keyring.
class ReposCli : public testing::Test {
protected:
    void SetUp() override { testkit::SignInAt(home, gh, "tok-e2e"); }

    // The timeout check is an EXPECT rather than an ASSERT, so a hung run still hands its partial
    // output back for the caller's own checks.
    testkit::RunOutput run(std::vector<std::string> args, std::string apiRoot = "") {
        auto r = testkit::RunSignedIn(std::move(args), apiRoot);
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    testkit::TempHome home;
    FakeGitHub gh;
};

TEST_F(ReposCli, ListWalksThreePagesOverOneConnection) {
    std::vector<testkit::RepoSpec> repos;
    // 230 backend repos plus the infra one added below make the 231 in the total line, and the
    // test expects them to be served as three pages.
    for (int i = 0; i < 230; ++i) repos.push_back({.name = "svc-" + std::to_string(i) + "-api"});
    repos[5].archived = true;
    // The expected output keeps "[2J" but drops the escape byte, so control codes in a description
    // from the API never reach the terminal.
    repos[7].description = "Faturamento\x1b[2J";
    repos.push_back({.name = "infra-k8s", .description = "Cluster"});
    gh.Paged("/orgs/orvanta/repos", FakeGitHub::RepoPages(repos));

    auto r = run({"repos", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, StartsWith("\n   Orvanta — Repositórios   \n\n\nBACKEND (230)\n  svc-0-api\n"));
    // Archived repos stay in the list, tagged [arquivado], and a description prints on its own
    // line, indented further than the name.
    EXPECT_THAT(r.out, HasSubstr("  svc-5-api [arquivado]\n  svc-6-api\n  svc-7-api\n    Faturamento[2J\n"));
    EXPECT_THAT(r.out,
                testing::EndsWith(
                    "  svc-229-api\n\nINFRA (1)\n  infra-k8s\n    Cluster\n\nTotal: 231 repositórios\n"));
    // Three pages cost three requests, and all of them must share a single connection rather than
    // open one per page.
    EXPECT_EQ(gh.Requests().size(), 3u);
    EXPECT_EQ(gh.Connections(), 1u);
}

TEST_F(ReposCli, ListFlagsPickOrganisationAndArea) {
    gh.Paged("/orgs/acme/repos",
             {FakeGitHub::ReposJSON({{.name = "docs"}, {.name = "web-frontend"}, {.name = "portal-b2b"}})});
    // docs falls outside the frontend area and is left out, while the other two are grouped under
    // FRONTEND.
    auto r = run({"repos", "list", "--org", "acme", "--area", "frontend"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "\n   Orvanta — Repositórios   \n\n\nFRONTEND (2)\n  web-frontend\n  portal-b2b\n\nTotal: 2 "
              "repositórios\n");
}

TEST_F(ReposCli, TeamsReportAndItsFailures) {
    gh.Paged("/user/teams",
             {FakeGitHub::TeamsJSON({{.id = 1, .name = "Web", .org = "orvanta", .reposCount = 4}})});
    auto ok = run({"repos", "teams"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "\n   Orvanta — Seus Times   \n\n  Web  (4 repos)\n\nTotal: 1 time(s)\n");

    // Registering the path again replaces the earlier pages. An empty array is an error with
    // status 1, printed after the header has already gone to stdout.
    gh.Paged("/user/teams", {"[]"});
    auto none = run({"repos", "teams"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "\n   Orvanta — Seus Times   \n\n");
    EXPECT_THAT(none.err, StartsWith("Error: erro ao listar times: nenhum time retornado pela API.\n\n"
                                     "Possível causa: token sem permissão para listar times.\n"));
}

TEST_F(ReposCli, AShortRateLimitIsWaitedOutAndToldOnStandardError) {
    // GitHub's secondary limit on the first page: quota left, Retry-After 0.
    auto pages = gh.PagesHandler(
        "/user/teams", {FakeGitHub::DocumentedTeamsJSON({{.id = 1, .name = "Web", .org = "orvanta"}})});
    // Only the first request is refused; every later one goes to the normal paged handler captured
    // above.
    int refusals = 0;
    gh.Route("/user/teams", [&](const testkit::FakeRequest& req) {
        if (refusals++ == 0) {
            return testkit::FakeResponse{
                .status = 403,
                .body = FakeGitHub::ErrorBody("You have exceeded a secondary rate limit", "", 403),
                .headers = {{"Retry-After", "0"}, {"X-RateLimit-Remaining", "4999"}}};
        }
        return pages(req);
    });
    auto r = run({"repos", "teams"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n   Orvanta — Seus Times   \n\n  Web\n\nTotal: 1 time(s)\n");
    // The notice goes to stderr, names the wait taken from Retry-After, and numbers this retry
    // against a limit of two.
    EXPECT_EQ(r.err, "⚠ Limite de requisições do GitHub atingido; nova tentativa em 0s (1 de 2)\n");
    EXPECT_EQ(gh.Requests().size(), 2u);
}

TEST_F(ReposCli, RefusesWithoutTokenOrOverPlainHttp) {
    auto insecure = run({"repos", "list"}, "http://ghe.example.com/api/v3/");
    EXPECT_EQ(insecure.status, 1);
    EXPECT_THAT(insecure.err, HasSubstr("GITHUB_API_URL \"http://ghe.example.com/api/v3/\" usa http://"));

    // With the token file gone and no keyring reachable, the user has no credential.
    std::filesystem::remove(home.path() / ".orvanta-cli" / "config");
    for (const char* sub : {"list", "teams"}) {
        auto r = run({"repos", sub});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Error: nenhum token configurado"));
        EXPECT_THAT(r.err, HasSubstr("\nExecute: orvanta-cli auth set\n"));
    }
    // Neither the insecure root nor the missing token leads to any request.
    EXPECT_TRUE(gh.Requests().empty());
}

}  // namespace
}  // namespace orvanta
