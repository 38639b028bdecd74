// `orvanta-cli setup` through the binary: without a terminal where the run never
// reaches the wizard, and in a pseudo-terminal where it does.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/fake_github.hpp"
#include "testkit/gate.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testkit::FakeGitHub;

// Every run prints this first: the banner, the welcome text and the heading of step 1.
const std::string opening =
    "\n   Orvanta — Onboarding   \n\nBem-vindo(a) à Orvanta! Vamos configurar seu ambiente.\n"
    "\nPasso 1 — Verificando ferramentas\n";
// Printed last, and only when the onboarding ends well; a wizard that cannot open leaves it out.
const std::string closing = "\n✓ Onboarding concluído!\n\n";

/// The built binary with a throwaway HOME, the fake GitHub as its API, no keyring,
/// and a PATH that holds only the fake tools a test writes.
class SetupCli : public testing::Test {
protected:
    // The fake serves as the API, and D-Bus gets a socket path that does not exist, so no keyring
    // is reachable and a token can only go to the config file.
    void SetUp() override {
        home.env().set("GITHUB_API_URL", gh.URL());
        home.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    }
    // Each tool is a shell script in bin, and bin is the only directory on PATH during setup runs,
    // so a tool not written here is truly absent.
    void tool(const std::string& name, const std::string& body) {
        testkit::WriteScript(bin.path() / name, "#!/bin/sh\n" + body);
    }
    // Writes the file the CLI reads its token from, with no trailing newline.
    void storeToken(const std::string& token) {
        fs::create_directories(home.path() / ".orvanta-cli");
        std::ofstream(home.path() / ".orvanta-cli" / "config") << token;
    }
    // input becomes the child's stdin, so a token can be piped in. A non-empty jobs sets
    // ORVANTA_CLONE_JOBS. NO_COLOR keeps colour codes out of the expected text.
    testkit::RunOutput setup(const std::string& input, const std::string& jobs = "") {
        auto cli = testkit::CliAsStranger({"setup"});
        testkit::RunSpec job;
        job.args = std::move(cli.args);
        job.input = input;
        job.env = {{"PATH", bin.path().string()}, {"NO_COLOR", "1"}};
        if (!jobs.empty()) job.env["ORVANTA_CLONE_JOBS"] = jobs;
        job.timeout = std::chrono::seconds(30);
        auto r = testkit::Run(cli.program, job);
        EXPECT_FALSE(r.timedOut);
        return r;
    }
    // Where setup creates an area's folder: Documents/Projects/orvanta/<area> under the throwaway
    // home.
    std::string folder(const char* area) const {
        return (home.path() / "Documents" / "Projects" / "orvanta" / area).string();
    }

    testkit::TempHome home;
    testkit::TempDir bin;
    FakeGitHub gh;
};

TEST_F(SetupCli, WithoutATokenRunsEveryLocalStepAndNeverCallsGitHub) {
    // No git on PATH: the onboarding reports it and goes on, unlike `doctor`.
    tool("docker", "echo 'Docker version 24.0.7, build afdd53b'\n");
    // A node that exits with status 3 shows as a warning with no version, not as a missing tool.
    tool("node", "echo broken >&2; exit 3\n");
    auto r = setup("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_THAT(r.out, testing::StartsWith(opening)) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\n  ✗ Git          não encontrado — apt install git\n"));
    EXPECT_THAT(r.out, HasSubstr("\n  ⚠ Node.js     \n"));
    EXPECT_THAT(r.out, HasSubstr("\n  ✓ Docker       (24.0.7)\n"));
    // A missing git is reported on its line but stops nothing, and no summary about essential
    // tools is printed.
    EXPECT_EQ(r.out.find("Ferramentas essenciais"), std::string::npos);

    std::string folders = "\nPasso 2 — Criando estrutura de pastas\n";
    for (const char* area : {"backend", "frontend", "mobile", "libs", "infra", "agents"})
        folders += "  ✓ " + folder(area) + "\n";
    // Empty stdin means no token. Step 3 points to the token page under the API URL, names the
    // scopes to grant, and skips cloning.
    EXPECT_THAT(r.out,
                testing::EndsWith(folders +
                                  "\nPasso 3 — Autenticação GitHub\n"
                                  "  Token não configurado.\n"
                                  "  Crie um em: " +
                                  gh.URL() +
                                  "settings/tokens (escopos: repo, "
                                  "read:org)\n"
                                  "  Token:   ⚠ Token não fornecido — pulando clone de repositórios\n" +
                                  closing));
    for (const char* area : {"backend", "agents"}) EXPECT_TRUE(fs::is_directory(folder(area)));
    EXPECT_FALSE(fs::exists(home.path() / ".orvanta-cli" / "config"));
    EXPECT_TRUE(gh.Requests().empty());

    // Run again: the folders are there; a stored token GitHub refuses is only a warning.
    storeToken("tok-revogado");
    // The stored token is rejected with 401 on the /user check.
    gh.Json("/user", FakeGitHub::ErrorBody("Bad credentials"), 401);
    auto again = setup("");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    // A folder that already exists is marked with "=" and no "já existe" wording.
    EXPECT_THAT(again.out, HasSubstr("\n  = " + folder("backend") + "\n"));
    EXPECT_EQ(again.out.find("já existe"), std::string::npos);
    EXPECT_THAT(again.out,
                testing::EndsWith("\nPasso 3 — Autenticação GitHub\n  ✓ Token já configurado\n"
                                  "\nPasso 4 — Clonar repositórios\n"
                                  "  ⚠ Não foi possível verificar token: token inválido ou sem acesso: GET " +
                                  gh.URL() + "user: 401 Bad credentials []\n" + closing));
    // The single request is the /user check, and it carries the stored token as a bearer header.
    ASSERT_EQ(gh.Requests().size(), 1u);
    EXPECT_EQ(gh.Requests()[0].header("authorization"), "Bearer tok-revogado");

    // A limited user request is no verdict on the token: the limit and its wait are named.
    gh.Json("/user", FakeGitHub::ErrorBody("API rate limit exceeded for user ID 1.", "", 403), 403,
            {{"X-RateLimit-Remaining", "0"}, {"Retry-After", "75"}});
    auto limited = setup("");
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_THAT(
        limited.out,
        HasSubstr("\n  ⚠ Não foi possível verificar token: limite de requisições do GitHub atingido: GET " +
                  gh.URL() +
                  "user: 403 API rate limit exceeded for user ID 1. [limite de requisições renova em "
                  "1m15s]\n"));
    EXPECT_EQ(limited.out.find("token inválido"), std::string::npos);
}

TEST_F(SetupCli, PipedTokenIsStoredAndAWizardThatCannotRunEndsTheOnboarding) {
    // A successful /user answer with a login and the two scopes named in step 3's hint.
    gh.Json("/user", R"({"login":"ana"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    // Only the first line is read, and it is trimmed, so the stored token is "tok-novo" and the
    // rest is ignored.
    auto r = setup("  tok-novo  \nresto ignorado\n");
    // No terminal for the wizard: its error is the command's, without the closing line.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("  Token:   ✓ Token configurado\n\nPasso 4 — Clonar repositórios\n"));
    EXPECT_EQ(r.out.find("Onboarding concluído"), std::string::npos);
    // Without a keyring the token went to the private file, and the user is told so.
    // Indented like the step's other lines.
    EXPECT_THAT(r.err, testing::StartsWith("  ⚠ O chaveiro do sistema não aceitou o token; ele foi salvo no "
                                           "arquivo "));
    // With no terminal the wizard cannot open. That error becomes the command's, giving status 1
    // after the keyring warning.
    EXPECT_THAT(r.err, HasSubstr("\nError: não foi possível abrir o terminal"));
    EXPECT_EQ(testkit::ReadFile(home.path() / ".orvanta-cli" / "config"), "tok-novo");
}

TEST_F(SetupCli, InATerminalThePipedTokenOpensTheWizardAndLeavingItSaysNothingWasSelected) {
    gh.Json("/user", R"({"login":"ana"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    // The token comes through a pipe while the terminal stays the controlling one,
    // where the wizard opens.
    auto cli = testkit::CliAsStranger({"setup"});
    // sh pipes the token into the binary through "$@". Stdin is then a pipe, while the pty remains
    // the controlling terminal where the wizard draws.
    std::vector<std::string> args = {"-c", "printf 'tok-tty\\n' | \"$@\"", "sh", cli.program};
    args.insert(args.end(), cli.args.begin(), cli.args.end());
    testkit::PtySession s(testkit::PtySpec{.program = "/bin/sh",
                                           .args = args,
                                           .env = {{"PATH", bin.path().string()}, {"NO_COLOR", "1"}},
                                           .cols = 100,
                                           .rows = 30});
    // The greeting uses the login from /user, so the piped token was checked before the wizard
    // opened.
    ASSERT_TRUE(s.WaitFor("Olá, ana!", std::chrono::seconds(20))) << s.Text();
    EXPECT_TRUE(s.Screen().AltScreen());
    // q leaves the wizard with nothing selected. The run still ends with status 0 and the
    // alternate screen is restored.
    s.Key("q");
    ASSERT_EQ(s.WaitExit(std::chrono::seconds(10)), 0) << s.Text();
    EXPECT_FALSE(s.Screen().AltScreen());
    std::string text = s.Text();
    EXPECT_THAT(text, HasSubstr("Passo 4 — Clonar repositórios\n  Nenhum repositório selecionado.\n\n"
                                "✓ Onboarding concluído!"));
    EXPECT_EQ(testkit::ReadFile(home.path() / ".orvanta-cli" / "config"), "tok-tty");
}

TEST_F(SetupCli, TheWizardsFailuresAreToldAfterItsScreenAndCtrlCEndsAWait) {
    // The token is already stored, so setup asks for none and opens the wizard directly.
    storeToken("tok-tty");
    gh.Json("/user", R"({"login":"ana"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    // One team and its one repo give the wizard something to select and clone.
    gh.Json("/user/teams", FakeGitHub::TeamsJSON({{1, "Plataforma", "plataforma", "orvanta", "", 1}}));
    gh.Json("/orgs/orvanta/teams/plataforma/repos", FakeGitHub::ReposJSON({{.name = "api-pagamentos"}}));
    // A git that refuses every clone, as a server would, in two lines.
    tool("git", "echo 'fatal: repositório não encontrado' >&2\necho 'verifique o endereço' >&2\nexit 128\n");
    // Each session starts a fresh binary in its own 100x30 pty with the same PATH and NO_COLOR.
    auto open = [&] {
        auto cli = testkit::CliAsStranger({"setup"});
        return std::make_unique<testkit::PtySession>(
            testkit::PtySpec{.program = cli.program,
                             .args = cli.args,
                             .env = {{"PATH", bin.path().string()}, {"NO_COLOR", "1"}},
                             .cols = 100,
                             .rows = 30});
    };
    {
        auto s = open();
        ASSERT_TRUE(s->WaitFor("Olá, ana!", std::chrono::seconds(20))) << s->Text();
        s->Key("enter");
        ASSERT_TRUE(s->WaitFor("Passo 1 / 2", std::chrono::seconds(20))) << s->Text();
        s->Key("enter");
        ASSERT_TRUE(s->WaitFor("1 selecionado(s)", std::chrono::seconds(20))) << s->Text();
        // This third enter starts the clone, which the git script makes fail.
        s->Key("enter");
        ASSERT_TRUE(s->WaitFor("✗ 1 com erro", std::chrono::seconds(20))) << s->Text();
        s->Key("x");  // any key ends the summary
        ASSERT_EQ(s->WaitExit(std::chrono::seconds(10)), 0) << s->Text();
        // After the wizard's screen closes, both stderr lines of the failed clone print indented
        // under its name, and the onboarding still ends with status 0.
        EXPECT_THAT(s->Text(), HasSubstr("Passo 4 — Clonar repositórios\n"
                                         "  Clonando api-pagamentos... ✗\n"
                                         "    fatal: repositório não encontrado\n"
                                         "    verifique o endereço\n"
                                         "\n✓ Onboarding concluído!"));
    }

    // The team query never answers: ctrl+c is the way out, and no error.
    auto held = std::make_shared<testkit::Gate>();
    // This replaces the JSON route for /user/teams. The handler blocks for up to 30 s before
    // answering, so the wizard stays in its loading state.
    gh.Route("/user/teams", [held](const testkit::FakeRequest&) {
        held->Wait(std::chrono::seconds(30));
        return testkit::FakeResponse{200, "[]"};
    });
    auto s = open();
    ASSERT_TRUE(s->WaitFor("Olá, ana!", std::chrono::seconds(20))) << s->Text();
    s->Key("enter");
    ASSERT_TRUE(s->WaitFor("Carregando seus times...", std::chrono::seconds(20))) << s->Text();
    // ctrl+c arrives while the team query is still pending.
    s->Key("ctrl+c");
    const auto status = s->WaitExit(std::chrono::seconds(10));
    // The gate is opened only after the exit, which releases the blocked handler once the binary
    // has already finished.
    held->Open();
    ASSERT_EQ(status, 0) << s->Text();
    EXPECT_THAT(s->Text(),
                HasSubstr("Passo 4 — Clonar repositórios\n  Operação cancelada.\n\n✓ Onboarding concluído!"));
}

TEST_F(SetupCli, AnInvalidCloneJobCountIsRefusedBeforeTheFirstStep) {
    storeToken("tok-ok");
    gh.Json("/user", R"({"login":"ana"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    // "0" and "17" fall outside 1 to 16, and "quatro" is not a number. Each is refused with status
    // 1 and nothing on stdout.
    for (const char* jobs : {"0", "17", "quatro"}) {
        auto r = setup("", jobs);
        EXPECT_EQ(r.status, 1) << jobs;
        EXPECT_EQ(r.out, "") << jobs;
        EXPECT_THAT(r.err, HasSubstr("ORVANTA_CLONE_JOBS inválida: \"" + std::string(jobs) +
                                     "\" (use um número inteiro de 1 a 16)"));
    }
    // The refusal comes before any folder is created or any request is sent.
    EXPECT_FALSE(fs::exists(folder("backend")));
    EXPECT_TRUE(gh.Requests().empty());
    // A valid one changes nothing before the wizard.
    auto r = setup("", "16");
    EXPECT_THAT(r.out, HasSubstr("\nPasso 4 — Clonar repositórios\n"));
    EXPECT_TRUE(fs::is_directory(folder("backend")));
}

}  // namespace
}  // namespace orvanta
