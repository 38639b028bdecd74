/*
 * Runs the built binary's `auth check` against a fake GitHub server and pins its output. The title
 * goes to stdout before any verdict. A working token lists the user and the counts of visible,
 * public and private repositories. An organisation the server refuses is reported inside stdout
 * with status still 0. A rejected or missing token exits 1 with the error on stderr. SetUp signs
 * in with a fixed token, and each test routes the fake server's endpoints before calling run().
 */
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/fake_github.hpp"
#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

using testing::StartsWith;
using testkit::FakeGitHub;

// Title block printed before any verdict; a rejected token leaves exactly this on stdout, so tests
// compare stdout to it whole.
const std::string title = "\n   Orvanta — Diagnóstico do Token   \n\n";

/// `orvanta-cli auth check` through the binary: verdicts, exit statuses and streams.
class AuthCheckCli : public testing::Test {
protected:
    void SetUp() override { testkit::SignInAt(home, gh, "tok-e2e"); }

    testkit::RunOutput run() {
        // Checks timedOut inside the helper so every call reports a hung run without each test
        // repeating the check.
        auto r = testkit::RunSignedIn({"auth", "check"});
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    testkit::TempHome home;
    FakeGitHub gh;
};

TEST_F(AuthCheckCli, WorkingTokenAndUnreachableOrganisationBothSucceed) {
    gh.Json("/user", R"({"login":"ana"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    gh.Paged("/orgs/orvanta/repos",
             {FakeGitHub::ReposJSON({{.name = "a", .isPrivate = true}, {.name = "b"}})});
    auto ok = run();
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
    EXPECT_THAT(ok.out, StartsWith(title + "  Usuário:         ana\n"));
    EXPECT_THAT(ok.out,
                testing::EndsWith("  Total visível:   2\n  Públicos:        1\n  Privados:        1\n\n"
                                  "✓ Token com acesso a repos privados funcionando.\n"));

    // The second run expects a 404 for the organisation while /user still answers, so the org
    // failure is reported as a line in stdout, not as an exit status.
    gh.Json("/orgs/orvanta/repos", FakeGitHub::ErrorBody("Not Found"), 404);
    auto noOrg = run();
    EXPECT_EQ(noOrg.status, 0) << noOrg.err;
    EXPECT_THAT(noOrg.out,
                testing::HasSubstr("  ✗ Erro ao acessar org: GET " + gh.URL() +
                                   "orgs/orvanta/repos?per_page=100&type=all: 404 Not Found []\n"));
}

TEST_F(AuthCheckCli, RejectedOrMissingTokenFails) {
    gh.Json("/user", FakeGitHub::ErrorBody("Bad credentials"), 401);
    auto rejected = run();
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.out, title);
    EXPECT_THAT(rejected.err, StartsWith("Error: token inválido: token inválido ou sem acesso: GET " +
                                         gh.URL() + "user: 401 Bad credentials []\n"));

    // Removing the fallback config file leaves no token at all: the test expects nothing on
    // stdout, not even the title.
    std::filesystem::remove(home.path() / ".orvanta-cli" / "config");
    auto missing = run();
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_THAT(missing.err, StartsWith("Error: nenhum token configurado — execute: orvanta-cli auth set\n"
                                        "Execute: orvanta-cli auth set\n"));
}

}  // namespace
}  // namespace orvanta
