#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/token.hpp"
#include "cmd/handlers.hpp"
#include "testkit/fake_github.hpp"
#include "testkit/testkit.hpp"
#include "tui/style.hpp"

namespace orvanta::cmd {
namespace {

using testkit::FakeGitHub;
using testkit::RepoSpec;

const std::string title = "\n   Orvanta — Diagnóstico do Token   \n\n";

/// `auth check` against a fake GitHub whose user answer and organisation listing
/// each test sets.
class AuthCheckReport : public testing::Test {
protected:
    void SetUp() override {
        tui::SetColorProfile(tui::ColorProfile::None);
        testkit::SignInAt(home, gh, "tok-check");
    }

    void user(const std::string& scopes, bool sendScopes = true) {
        gh.Json("/user", R"({"login":"ana-dev"})", 200,
                sendScopes ? std::vector<std::pair<std::string, std::string>>{{"X-OAuth-Scopes", scopes}}
                           : std::vector<std::pair<std::string, std::string>>{});
    }
    void repos(int publicCount, int privateCount) {
        std::vector<RepoSpec> list;
        for (int i = 0; i < publicCount; ++i) list.push_back({.name = "pub-" + std::to_string(i)});
        for (int i = 0; i < privateCount; ++i)
            list.push_back({.name = "priv-" + std::to_string(i), .isPrivate = true});
        gh.Paged("/orgs/orvanta/repos", FakeGitHub::RepoPages(list));
    }

    std::string run(std::string* err = nullptr) {
        std::ostringstream out, errs;
        std::istringstream in;
        Streams io{out, errs, in};
        auto r = runAuthCheck(io);
        if (err) *err = r ? "" : r.error().Message();
        EXPECT_EQ(errs.str(), "");
        return out.str();
    }

    std::string settings() const { return gh.URL() + "settings/tokens"; }

    testkit::TempHome home;
    FakeGitHub gh;
};

TEST_F(AuthCheckReport, ClassicTokenSeeingPrivateReposWorks) {
    user("repo, read:org");
    repos(2, 1);
    std::string err = "unset";
    EXPECT_EQ(run(&err), title +
                             "  Usuário:         ana-dev\n"
                             "  Scopes:          repo, read:org\n"
                             "  Escopo repo:     ✓ presente\n"
                             "  Escopo read:org: ✓ presente\n"
                             "\n  Contando repos na org orvanta...\n"
                             "  Total visível:   3\n"
                             "  Públicos:        2\n"
                             "  Privados:        1\n"
                             "\n"
                             "✓ Token com acesso a repos privados funcionando.\n");
    EXPECT_EQ(err, "");
}

TEST_F(AuthCheckReport, HintDependsOnTheKindOfToken) {
    repos(150, 0);  // two pages, none private
    const std::string counts =
        "\n  Contando repos na org orvanta...\n"
        "  Total visível:   150\n"
        "  Públicos:        150\n"
        "  Privados:        0\n"
        "\n"
        "⚠ Nenhum repo privado visível.\n";
    struct Case {
        const char* name;
        std::string scopes;
        bool sendScopes;
        std::string want;
    };
    const Case cases[] = {
        {"SSO", "repo, read:org", true,
         "  Usuário:         ana-dev\n"
         "  Scopes:          repo, read:org\n"
         "  Escopo repo:     ✓ presente\n"
         "  Escopo read:org: ✓ presente\n" +
             counts +
             "  Token tem escopo repo mas não vê repos privados.\n"
             "  Possível causa: a org requer SSO/SAML — autorize o token em:\n"
             "  " +
             settings() + " → clique no token → 'Configure SSO'\n"},
        {"re-create", "public_repo", true,
         "  Usuário:         ana-dev\n"
         "  Scopes:          public_repo\n"
         "  Escopo repo:     ✗ ausente — necessário para repos privados\n"
         "  Escopo read:org: ⚠ ausente\n" +
             counts + "  Recrie o token com o escopo 'repo' em: " + settings() + "\n"},
        {"fine-grained", "", false,
         "  Usuário:         ana-dev\n"
         "  Tipo de token:   fine-grained (scopes não reportados pelo GitHub)\n"
         "  Escopo repo:     ✓ presente\n"
         "  Escopo read:org: ✓ presente\n" +
             counts +
             "  Token fine-grained: habilite 'Repository access: All repositories' e 'Contents: Read' no "
             "token.\n"},
    };
    for (const auto& c : cases) {
        user(c.scopes, c.sendScopes);
        EXPECT_EQ(run(), title + c.want) << c.name;
    }
}

TEST_F(AuthCheckReport, ClassicTokenWithoutAnyScopeIsNotTakenForFineGrained) {
    // GitHub's empty scopes header, as it sends it for a classic token without scopes.
    testkit::SignInAt(home, gh, "ghp_16C7e42F292c6912E7710c838347Ae178B4a");
    user("");
    repos(3, 0);
    EXPECT_EQ(run(), title +
                         "  Usuário:         ana-dev\n"
                         "  Scopes:          \n"
                         "  Escopo repo:     ✗ ausente — necessário para repos privados\n"
                         "  Escopo read:org: ⚠ ausente\n"
                         "\n  Contando repos na org orvanta...\n"
                         "  Total visível:   3\n"
                         "  Públicos:        3\n"
                         "  Privados:        0\n"
                         "\n"
                         "⚠ Nenhum repo privado visível.\n"
                         "  Recrie o token com o escopo 'repo' em: " +
                         settings() + "\n");
}

TEST_F(AuthCheckReport, ALimitedUserRequestNamesTheLimitNotAnInvalidToken) {
    gh.Json("/user", FakeGitHub::ErrorBody("You have exceeded a secondary rate limit", "", 429), 429,
            {{"Retry-After", "20"}, {"X-RateLimit-Remaining", "4000"}});
    std::string err;
    EXPECT_EQ(run(&err), title);
    EXPECT_EQ(err,
              "limite de requisições do GitHub atingido: GET " + gh.URL() +
                  "user: 429 You have exceeded a secondary rate limit [limite de requisições renova em 20s]");
}

TEST_F(AuthCheckReport, NoVisibleRepoEndsWithoutVerdict) {
    user("repo");
    repos(0, 0);
    EXPECT_THAT(run(),
                testing::EndsWith("  Total visível:   0\n  Públicos:        0\n  Privados:        0\n\n"));
}

TEST_F(AuthCheckReport, OrganisationFailureIsReportedAndTheCommandSucceeds) {
    user("repo");
    gh.Json("/orgs/orvanta/repos", FakeGitHub::ErrorBody("Must have admin rights"), 403);
    std::string err = "unset";
    EXPECT_THAT(
        run(&err),
        testing::EndsWith("\n  Contando repos na org orvanta...\n  ✗ Erro ao acessar org: GET " + gh.URL() +
                          "orgs/orvanta/repos?per_page=100&type=all: 403 Must have admin rights []\n"));
    EXPECT_EQ(err, "");
}

TEST_F(AuthCheckReport, RejectedTokenFailsAfterTheTitleAndMissingTokenBeforeIt) {
    gh.Json("/user", FakeGitHub::ErrorBody("Bad credentials"), 401);
    std::string err;
    EXPECT_EQ(run(&err), title);
    EXPECT_EQ(err, "token inválido: token inválido ou sem acesso: GET " + gh.URL() +
                       "user: 401 Bad credentials []");

    std::filesystem::remove(home.path() / ".orvanta-cli" / "config");
    EXPECT_EQ(run(&err), "");
    EXPECT_EQ(err, auth::errNoToken.Message() + "\nExecute: orvanta-cli auth set");
}

}  // namespace
}  // namespace orvanta::cmd
