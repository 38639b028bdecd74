#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/token.hpp"
#include "cmd/flags.hpp"
#include "cmd/handlers.hpp"
#include "testkit/fake_github.hpp"
#include "testkit/testkit.hpp"
#include "tui/style.hpp"

namespace orvanta::cmd {
namespace {

using testkit::FakeGitHub;
using testkit::RepoSpec;
using testkit::TeamSpec;

/// A temporary HOME holding a token file, a fake GitHub behind GITHUB_API_URL,
/// no reachable keyring and plain (uncoloured) styles.
class ReposReport : public testing::Test {
protected:
    void SetUp() override {
        tui::SetColorProfile(tui::ColorProfile::None);
        testkit::SignInAt(home, gh, "tok-report");
    }

    using ReposHandler = support::Result<void> (*)(Streams&, const ReposOptions&);

    /// Runs `handler` with `opts`; returns its report, and its error text in `err` ("" on success).
    std::string run(ReposHandler handler, const ReposOptions& opts = {}, std::string* err = nullptr) {
        std::ostringstream out, errs;
        std::istringstream in;
        Streams io{out, errs, in};
        auto r = handler(io, opts);
        if (err) *err = r ? "" : r.error().Message();
        EXPECT_EQ(errs.str(), "") << "handlers never print their own errors";
        return out.str();
    }

    testkit::TempHome home;
    FakeGitHub gh;
};

TEST_F(ReposReport, TeamsShowNameCountAndDescription) {
    gh.Paged("/user/teams", {FakeGitHub::TeamsJSON({
                                {.id = 1,
                                 .name = "Pagamentos",
                                 .org = "orvanta",
                                 .description = "Time de pagamentos",
                                 .reposCount = 12},
                                {.id = 2, .name = "Outro", .org = "acme", .reposCount = 3},
                                {.id = 3, .name = "Plataforma", .org = "Orvanta"},
                            })});
    std::string err;
    EXPECT_EQ(run(runReposTeams, {}, &err),
              "\n   Orvanta — Seus Times   \n\n"
              "  Pagamentos  (12 repos)\n"
              "  Time de pagamentos\n"
              "  Plataforma\n"
              "\nTotal: 2 time(s)\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(gh.Requests().at(0).header("authorization"), "Bearer tok-report");
}

TEST_F(ReposReport, TeamsOfAnotherOrganisationAndNoTeamFailAfterTheTitle) {
    gh.Paged("/user/teams", {FakeGitHub::TeamsJSON({{.id = 1, .name = "Core", .org = "acme"},
                                                    {.id = 2, .name = "Web", .org = "orvanta"}})});
    EXPECT_THAT(run(runReposTeams, {.org = "acme", .area = ""}),
                testing::HasSubstr("  Core\n\nTotal: 1 time(s)\n"));

    std::string err;
    EXPECT_EQ(run(runReposTeams, {.org = "beta", .area = ""}, &err), "\n   Orvanta — Seus Times   \n\n");
    EXPECT_EQ(err,
              "erro ao listar times: você está em 2 org(s) [acme, orvanta], mas nenhuma delas é 'beta'.\n\n"
              "Verifique se o Resource owner do token é a org 'orvanta'.");
}

class ReposList : public ReposReport {
protected:
    void SetUp() override {
        ReposReport::SetUp();
        gh.Paged("/orgs/orvanta/repos",
                 FakeGitHub::RepoPages(
                     {
                         {.name = "frontend-web", .description = "Site \x1b]8;;http://x\x07público\nnovo"},
                         {.name = "payments-api", .isPrivate = true, .description = "API de pagamentos"},
                         {.name = "docs"},
                         {.name = "old-portal", .archived = true},
                         {.name = "backend-auth"},
                     },
                     2));
    }
};

TEST_F(ReposList, GroupsByAreaInFixedOrderWithArchivedMarkAndCleanDescriptions) {
    std::string err;
    EXPECT_EQ(run(runReposList, {}, &err),
              "\n   Orvanta — Repositórios   \n\n"
              "\nBACKEND (2)\n"
              "  payments-api\n"
              "    API de pagamentos\n"
              "  backend-auth\n"
              "\nFRONTEND (2)\n"
              "  frontend-web\n"
              "    Site ]8;;http://xpúblico novo\n"
              "  old-portal [arquivado]\n"
              "\nMISC (1)\n"
              "  docs\n"
              "\nTotal: 5 repositórios\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(gh.Requests().size(), 3u);
}

TEST_F(ReposList, AreaFilterIsExactAndUnvalidated) {
    EXPECT_EQ(run(runReposList, {.area = "frontend"}),
              "\n   Orvanta — Repositórios   \n\n"
              "\nFRONTEND (2)\n"
              "  frontend-web\n"
              "    Site ]8;;http://xpúblico novo\n"
              "  old-portal [arquivado]\n"
              "\nTotal: 2 repositórios\n");
    for (const char* area : {"Frontend", "nada"}) {
        EXPECT_EQ(run(runReposList, {.area = area}),
                  "\n   Orvanta — Repositórios   \n\n\nTotal: 0 repositórios\n")
            << area;
    }
}

TEST_F(ReposReport, ListOfOnlyMiscReposShowsOnlyThatGroup) {
    gh.Paged("/orgs/docs-org/repos", {FakeGitHub::ReposJSON({{.name = "docs"}, {.name = "handbook"}})});
    EXPECT_EQ(run(runReposList, {.org = "docs-org", .area = ""}),
              "\n   Orvanta — Repositórios   \n\n\nMISC (2)\n  docs\n  handbook\n\nTotal: 2 repositórios\n");
}

TEST_F(ReposReport, ListingFailureAndMissingTokenAreReturned) {
    gh.Json("/orgs/orvanta/repos", FakeGitHub::ErrorBody("Not Found"), 404);
    std::string err;
    EXPECT_EQ(run(runReposList, {}, &err), "\n   Orvanta — Repositórios   \n\n");
    EXPECT_EQ(err, "erro ao listar repos: erro ao listar repositórios da org \"orvanta\": GET " + gh.URL() +
                       "orgs/orvanta/repos?per_page=100&type=all: 404 Not Found []");

    std::filesystem::remove(home.path() / ".orvanta-cli" / "config");
    for (ReposHandler h : {runReposList, runReposTeams}) {
        std::ostringstream out, errs;
        std::istringstream in;
        Streams io{out, errs, in};
        auto r = h(io, ReposOptions{});
        ASSERT_FALSE(r);
        EXPECT_TRUE(support::Is(r.error(), auth::errNoToken));
        EXPECT_THAT(r.error().Message(), testing::EndsWith("\nExecute: orvanta-cli auth set"));
        EXPECT_EQ(out.str(), "") << "nothing is printed before the token is read";
    }
}

TEST_F(ReposReport, OversizedNamesAndDescriptionsAreCut) {
    // A megabyte of description, and names far past GitHub's own bound.
    const std::string huge(1 << 20, 'd');
    const std::string longName(5000, 'n');
    gh.Paged("/user/teams",
             {FakeGitHub::TeamsJSON({{.id = 1, .name = longName, .org = "orvanta", .description = huge}})});
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = longName, .description = huge}})});
    for (ReposHandler handler : {runReposTeams, runReposList}) {
        std::string err;
        const std::string out = run(handler, {}, &err);
        EXPECT_EQ(err, "");
        EXPECT_LT(out.size(), 2000u);
        EXPECT_THAT(out, testing::HasSubstr(std::string(200, 'n') + "…"));
        EXPECT_THAT(out, testing::HasSubstr(std::string(500, 'd') + "…"));
        EXPECT_THAT(out, testing::Not(testing::HasSubstr(std::string(201, 'n'))));
    }
}

}  // namespace
}  // namespace orvanta::cmd
