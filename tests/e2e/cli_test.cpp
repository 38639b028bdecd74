/*
 * Runs the built binary with argument lists and checks the exit status and which stream each text
 * lands on. StreamCase checks only the start of each stream, while ExactCase compares whole
 * streams byte for byte. runCli gives each run a throwaway HOME and a 20s timeout. Tests that need
 * a token sign in against a fake GitHub and use RunSignedIn instead. The shared usage strings let
 * several cases build their full expected help text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/fake_github.hpp"
#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

/// Which stream a text must appear on, and the exit status.
struct StreamCase {
    std::vector<std::string> args;
    int status;
    std::string outStart;  // stdout starts with it ("" : stdout stays empty)
    std::string errStart;  // stderr starts with it ("" : stderr stays empty)
};

// The TempHome lives only for this call and is destroyed after the run returns.
testkit::RunOutput runCli(const std::vector<std::string>& args) {
    testkit::TempHome home;  // whatever a command may touch stays in a throwaway HOME
    testkit::RunSpec job;
    job.args = args;
    job.timeout = std::chrono::seconds(20);
    return testkit::RunCli(job);
}

// Through the real binary: the exit status that main returns and the stream
// that each kind of text goes to.
TEST(Cli, ExitStatusAndStreams) {
    // Help-like requests (`--help`, `help repos`, a bare group, an unknown `auth` subcommand) exit
    // 0 with text on stdout, and extra words after `version` are ignored. Unknown commands and
    // flag errors exit 1 with the error and usage on stderr only.
    const std::vector<StreamCase> cases{
        {{"version"}, 0, "orvanta-cli v0.1.0\n", ""},
        {{"version", "foo", "bar"}, 0, "orvanta-cli v0.1.0\n", ""},
        {{"--help"},
         0,
         "orvanta-cli automatiza o setup inicial do ambiente de desenvolvimento.\n\nUsage:\n",
         ""},
        {{"help", "repos"}, 0, "Gerencia repositórios da Orvanta\n\nUsage:\n", ""},
        {{"repos"}, 0, "Gerencia repositórios da Orvanta\n\nUsage:\n", ""},
        {{"auth", "nada"}, 0, "Gerencia autenticação com o GitHub\n\nUsage:\n", ""},
        {{"completion", "bash"}, 0, "# bash completion for orvanta-cli\n", ""},
        {{"completion", "fish", "--no-descriptions"}, 0, "# fish completion for orvanta-cli\n", ""},
        {{"teams"},
         1,
         "",
         "Error: unknown command \"teams\" for \"orvanta-cli\"\nRun 'orvanta-cli --help' for usage.\n"},
        {{"setup", "--area", "backend"},
         1,
         "",
         "Error: unknown flag: --area\nUsage:\n  orvanta-cli setup [flags]\n"},
        {{"repos", "list", "--org"}, 1, "", "Error: flag needs an argument: --org\nUsage:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        testkit::RunOutput r = runCli(c.args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status);
        // An empty expected prefix means the stream must be empty, not that it goes unchecked.
        if (c.outStart.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_TRUE(r.out.starts_with(c.outStart)) << r.out;
        if (c.errStart.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    }
}

// Used to build bareRootUsage; adding or renaming a root command must change this list.
const std::string rootCommands =
    "Available Commands:\n"
    "  auth        Gerencia autenticação com o GitHub\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  doctor      Verifica ferramentas de desenvolvimento instaladas\n"
    "  help        Help about any command\n"
    "  repos       Gerencia repositórios da Orvanta\n"
    "  setup       Executa o fluxo completo de onboarding\n"
    "  version     Exibe a versão do orvanta-cli\n"
    "  workspace   Cria a estrutura de pastas padrão da Orvanta\n";

// Ends the help for `repos teams`; it also follows a failed teams listing on stderr, there with
// one more blank line.
const std::string teamsUsage =
    "Usage:\n"
    "  orvanta-cli repos teams [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help         help for teams\n"
    "      --org string   Nome da organização GitHub (default \"orvanta\")\n";

struct ExactCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Byte for byte, as a script that reads the streams sees them.
TEST(Cli, HelpTopicsAndFlagsBeforeTheWordsExactly) {
    const std::string bareRootUsage =
        "Usage:\n  orvanta-cli\n  orvanta-cli [command]\n\n" + rootCommands +
        "\nUse \"orvanta-cli [command] --help\" for more information about a command.\n";
    const std::string teamsHelp = "Lista os times da org aos quais você pertence\n\n" + teamsUsage;
    // Unknown help topics exit 0 but print to stderr, each topic word in backticks. An unknown
    // flag before a subcommand word fails on the group, so repos' usage is shown, not teams'.
    // --org placed before the words, in spaced or = form, still lets teams' help through.
    const std::vector<ExactCase> cases{
        {{"help", "nonexistent"}, 0, "", "Unknown help topic [`nonexistent`]\n" + bareRootUsage},
        {{"help", "foo", "bar"}, 0, "", "Unknown help topic [`foo` `bar`]\n" + bareRootUsage},
        {{"repos", "--nope", "teams"},
         1,
         "",
         "Error: unknown flag: --nope\nUsage:\n  orvanta-cli repos [command]\n\nAvailable Commands:\n"
         "  clone       Clona repositórios (wizard por time ou filtro direto)\n"
         "  list        Lista repositórios disponíveis sem clonar\n"
         "  teams       Lista os times da org aos quais você pertence\n\n"
         "Flags:\n  -h, --help   help for repos\n\n"
         "Use \"orvanta-cli repos [command] --help\" for more information about a command.\n\n"},
        {{"--org", "acme", "repos", "teams", "--help"}, 0, teamsHelp, ""},
        {{"repos", "--org=acme", "teams", "-h"}, 0, teamsHelp, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        testkit::RunOutput r = runCli(c.args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The organisation given before or between the words reaches `repos teams`; a
// failure without a message from GitHub reads with two blanks and no reason phrase.
TEST(Cli, SignedInFlagsBeforeTheWordsAndBareGitHubFailures) {
    testkit::TempHome home;
    testkit::FakeGitHub gh;
    testkit::SignInAt(home, gh, "tok-e2e");
    // Two teams in different orgs: only the one in the org given by --org may be listed, so
    // "Plataforma" alone with a total of 1 shows that the flag arrived.
    gh.Paged("/user/teams", {testkit::FakeGitHub::TeamsJSON({
                                {.id = 1, .name = "Web", .org = "orvanta", .reposCount = 4},
                                {.id = 2, .name = "Plataforma", .org = "acme", .reposCount = 2},
                            })});
    const std::string title = "\n   Orvanta — Seus Times   \n\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--org", "acme", "repos", "teams"},
             {"repos", "--org", "acme", "teams"},
             {"--org=acme", "repos", "teams"},
         }) {
        SCOPED_TRACE(testing::PrintToString(args));
        testkit::RunOutput r = testkit::RunSignedIn(args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, title + "  Plataforma  (2 repos)\n\nTotal: 1 time(s)\n");
        EXPECT_EQ(r.err, "");
    }

    // Three bodies that give no usable message: HTML, an empty message and an object without one.
    // Each must render as "500" followed by two spaces before "[]", with no reason phrase and no
    // message between them.
    for (const std::string body : {"<html>oops</html>", R"({"message":""})", "{}"}) {
        SCOPED_TRACE(body);
        // Re-routes /user/teams on each iteration so every run sees that iteration's failing body.
        gh.Json("/user/teams", body, 500);
        testkit::RunOutput r = testkit::RunSignedIn({"repos", "teams"});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, title);
        EXPECT_EQ(r.err, "Error: erro ao listar times: erro ao listar times do usuário: GET " + gh.URL() +
                             "user/teams?per_page=100: 500  []\n" + teamsUsage + "\n");
    }
}

// The area given before the command word reaches the doctor.
TEST(Cli, AreaBeforeTheDoctorWord) {
    testkit::TempHome home;
    testkit::TempDir emptyPath;
    testkit::RunSpec job;
    job.args = {"--area", "backend", "doctor"};
    // PATH points at an empty directory, so the doctor finds none of the tools it looks for.
    job.env = {{"PATH", emptyPath.path().string()}};
    job.timeout = std::chrono::seconds(20);
    testkit::RunOutput r = testkit::RunCli(job);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);  // git, essential, is not on the empty PATH
    EXPECT_EQ(r.err, "");
    // The area given before the word "doctor" must appear in the report.
    EXPECT_NE(r.out.find("Área: backend\n"), std::string::npos) << r.out;
}

// Without a terminal the main menu cannot run: its error is reported with the
// root's usage and exit status 1, and the process never waits for keys.
TEST(Cli, NoArgumentsWithoutTerminalFailsWithRootUsage) {
    // With no terminal the menu must fail at once; timedOut staying false shows the process did
    // not wait for keys.
    testkit::RunOutput r = runCli({});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find("\nUsage:\n  orvanta-cli [flags]\n  orvanta-cli [command]\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("for more information about a command.\n\n")) << r.err;
}

}  // namespace
}  // namespace orvanta
