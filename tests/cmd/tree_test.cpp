#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/execute.hpp"
#include "cmd/tree.hpp"

namespace orvanta::cmd {
namespace {

/// What one in-process run left behind.
struct Ran {
    int status;
    std::string out;
    std::string err;
};

Ran run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    std::istringstream in;
    Streams io{out, err, in};
    int status = Execute(args, io);
    return {status, out.str(), err.str()};
}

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

const std::string rootUsage =
    "Usage:\n"
    "  orvanta-cli [flags]\n"
    "  orvanta-cli [command]\n"
    "\n" +
    rootCommands +
    "\n"
    "Flags:\n"
    "  -h, --help   help for orvanta-cli\n"
    "\n"
    "Use \"orvanta-cli [command] --help\" for more information about a command.\n";

// The root's usage as `help` shows it after a topic that names no command: no
// "[flags]" on the first line and no "Flags:" section.
const std::string bareRootUsage =
    "Usage:\n"
    "  orvanta-cli\n"
    "  orvanta-cli [command]\n"
    "\n" +
    rootCommands +
    "\n"
    "Use \"orvanta-cli [command] --help\" for more information about a command.\n";

const std::string rootHelp =
    "orvanta-cli automatiza o setup inicial do ambiente de desenvolvimento.\n\n" + rootUsage;

const std::string reposUsage =
    "Usage:\n"
    "  orvanta-cli repos [command]\n"
    "\n"
    "Available Commands:\n"
    "  clone       Clona repositórios (wizard por time ou filtro direto)\n"
    "  list        Lista repositórios disponíveis sem clonar\n"
    "  teams       Lista os times da org aos quais você pertence\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for repos\n"
    "\n"
    "Use \"orvanta-cli repos [command] --help\" for more information about a command.\n";

const std::string reposHelp = "Gerencia repositórios da Orvanta\n\n" + reposUsage;

const std::string authHelp =
    "Gerencia autenticação com o GitHub\n"
    "\n"
    "Usage:\n"
    "  orvanta-cli auth [command]\n"
    "\n"
    "Available Commands:\n"
    "  check       Diagnóstica o token: scopes, usuário e acesso a repos privados\n"
    "  clear       Remove o token de autenticação armazenado\n"
    "  set         Configura o GitHub Personal Access Token\n"
    "  status      Exibe o status da autenticação\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for auth\n"
    "\n"
    "Use \"orvanta-cli auth [command] --help\" for more information about a command.\n";

const std::string setupUsage =
    "Usage:\n"
    "  orvanta-cli setup [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help         help for setup\n"
    "      --org string   Nome da organização GitHub (default \"orvanta\")\n";

const std::string cloneUsage =
    "Usage:\n"
    "  orvanta-cli repos clone [flags]\n"
    "\n"
    "Flags:\n"
    "      --all           Clonar tudo sem wizard — pode combinar com --area\n"
    "      --area string   Filtrar por área — ignora seletor de time (legado)\n"
    "  -h, --help          help for clone\n"
    "      --org string    Nome da organização GitHub (default \"orvanta\")\n";

struct HelpCase {
    std::vector<std::string> args;
    std::string expected;
};

// Every way of asking for help prints on stdout only, exits 0 and runs nothing.
TEST(CommandTree, HelpIsPrintedOnStdoutWithExitZero) {
    const std::vector<HelpCase> cases{
        {{"--help"}, rootHelp},
        {{"-h"}, rootHelp},
        {{"help"}, rootHelp},
        {{"repos"}, reposHelp},
        {{"repos", "--help"}, reposHelp},
        {{"repos", "nada"}, reposHelp},  // a word that is none of its subcommands
        {{"help", "repos"}, reposHelp},
        {{"-h", "repos"}, reposHelp},
        {{"auth"}, authHelp},
        {{"auth", "bogus", "words"}, authHelp},
        {{"repos", "nada", "list"}, reposHelp},  // the leading words name the command
        {{"help", "repos", "clone"},
         "Clona repositórios (wizard por time ou filtro direto)\n\n" + cloneUsage},
        {{"repos", "clone", "-h"}, "Clona repositórios (wizard por time ou filtro direto)\n\n" + cloneUsage},
        {{"help", "repos", "nada"}, reposHelp},  // below the root, extra words are ignored
        {{"help", "--", "repos"}, reposHelp},
        {{"help", "version", "extra"},
         "Exibe a versão do orvanta-cli\n\nUsage:\n  orvanta-cli version [flags]\n\n"
         "Flags:\n  -h, --help   help for version\n"},
        {{"setup", "--help"},
         "Executa o fluxo completo de onboarding em 4 passos:\n"
         "  1. Doctor    — verifica ferramentas instaladas\n"
         "  2. Workspace — cria estrutura de pastas\n"
         "  3. Auth      — configura autenticação GitHub\n"
         "  4. Repos     — clona repositórios selecionados\n\n" +
             setupUsage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Ran r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandTree, HelpOfTheHelpCommandAndOfCompletion) {
    Ran help = run({"help", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage:\n  orvanta-cli help [command] [flags]\n"), std::string::npos) << help.out;

    Ran completion = run({"completion"});
    EXPECT_EQ(completion.status, 0);
    EXPECT_NE(completion.out.find("Available Commands:\n"
                                  "  bash        Generate the autocompletion script for bash\n"
                                  "  fish        Generate the autocompletion script for fish\n"
                                  "  powershell  Generate the autocompletion script for powershell\n"
                                  "  zsh         Generate the autocompletion script for zsh\n"),
              std::string::npos)
        << completion.out;
}

// A completion script command takes no words: one left over is an unknown
// command of that shell's command, reported with its usage, whose command line
// carries no "[flags]".
TEST(CommandTree, CompletionCommandsTakeNoWords) {
    for (const std::string shell : {"bash", "fish", "powershell", "zsh"}) {
        SCOPED_TRACE(shell);
        const std::string usage =
            "Usage:\n"
            "  orvanta-cli completion " +
            shell +
            "\n"
            "\n"
            "Flags:\n"
            "  -h, --help              help for " +
            shell +
            "\n"
            "      --no-descriptions   disable completion descriptions\n";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"completion", shell, "extra"},
              std::vector<std::string>{"completion", shell, "--no-descriptions", "extra", "more"},
              std::vector<std::string>{"completion", shell, "--", "extra"}}) {
            SCOPED_TRACE(testing::PrintToString(args));
            Ran r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Error: unknown command \"extra\" for \"orvanta-cli completion " + shell +
                                 "\"\n" + usage + "\n");
        }
        Ran help = run({"completion", shell, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.ends_with("\n\n" + usage)) << help.out;
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(run({"completion", shell}).status, 0);
    }
}

struct ErrorCase {
    std::vector<std::string> args;
    std::string err;
};

// Parse failures: "Error: ..." on stderr, then what helps the user go on; exit 1, stdout untouched.
TEST(CommandTree, ParseErrorsGoToStderrWithExitOne) {
    const std::vector<ErrorCase> cases{
        {{"teams"},
         "Error: unknown command \"teams\" for \"orvanta-cli\"\nRun 'orvanta-cli --help' for usage.\n"},
        {{"versio"},
         "Error: unknown command \"versio\" for \"orvanta-cli\"\n\nDid you mean this?\n\tversion\n\n"
         "Run 'orvanta-cli --help' for usage.\n"},
        {{"re", "clone"},  // a prefix
         "Error: unknown command \"re\" for \"orvanta-cli\"\n\nDid you mean this?\n\trepos\n\n"
         "Run 'orvanta-cli --help' for usage.\n"},
        {{"--help", "Setpu"},  // the unknown word wins over help; letter case is ignored for suggestions
         "Error: unknown command \"Setpu\" for \"orvanta-cli\"\n\nDid you mean this?\n\tsetup\n\n"
         "Run 'orvanta-cli --help' for usage.\n"},
        {{"hlp"},  // the help command is never offered as a suggestion
         "Error: unknown command \"hlp\" for \"orvanta-cli\"\nRun 'orvanta-cli --help' for usage.\n"},
        {{"setup", "--area", "backend"}, "Error: unknown flag: --area\n" + setupUsage + "\n"},
        // While the words are walked, an unknown flag takes the next word as its value,
        // so the command is the one reached before it.
        {{"--bogus", "setup"}, "Error: unknown flag: --bogus\n" + rootUsage + "\n"},
        {{"repos", "--nope", "teams"}, "Error: unknown flag: --nope\n" + reposUsage + "\n"},
        {{"repos", "clone", "--nope", "x", "--all"}, "Error: unknown flag: --nope\n" + cloneUsage + "\n"},
        {{"--all", "repos", "clone"},  // --all belongs to `repos clone`: at the root it swallows "repos"
         "Error: unknown command \"clone\" for \"orvanta-cli\"\nRun 'orvanta-cli --help' for usage.\n"},
        {{"--org", "acme", "teams"},
         "Error: unknown command \"teams\" for \"orvanta-cli\"\nRun 'orvanta-cli --help' for usage.\n"},
        {{"setup", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n" + setupUsage + "\n"},
        {{"setup", "--org"}, "Error: flag needs an argument: --org\n" + setupUsage + "\n"},
        {{"repos", "clone", "--all=talvez"},
         "Error: invalid argument \"talvez\" for \"--all\" flag\n" + cloneUsage + "\n"},
        // The root answers no version flag: its help lists -h/--help as its only flag.
        {{"--version"}, "Error: unknown flag: --version\n" + rootUsage + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Ran r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// A topic that names no command is not an error of `help`: stdout stays empty,
// stderr names every word given and shows the root's usage, and the exit status is 0.
TEST(CommandTree, HelpWithAnUnknownTopicExitsZeroWithTheRootUsageOnStderr) {
    const std::vector<HelpCase> cases{
        {{"help", "nonexistent"}, "Unknown help topic [`nonexistent`]\n"},
        {{"help", "teams"}, "Unknown help topic [`teams`]\n"},
        {{"help", "foo", "bar"}, "Unknown help topic [`foo` `bar`]\n"},
        {{"help", "foo", "repos"}, "Unknown help topic [`foo` `repos`]\n"},
        {{"help", "--", "nada"}, "Unknown help topic [`nada`]\n"},
        // A word that cannot sit in backquotes is quoted, its control bytes escaped.
        {{"help", "a`b", "x\x1b[2J"}, "Unknown help topic [\"a`b\" \"x\\x1b[2J\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Ran r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.expected + bareRootUsage);
    }
}

TEST(CommandTree, VersionIgnoresExtraWords) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"version"}, {"version", "foo", "bar"}, {"version", "--", "-x"}, {"version", "doctor"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Ran r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "orvanta-cli v0.1.0\n");
        EXPECT_EQ(r.err, "");
    }
}

/// The command line parsed as the program parses it, without running a handler.
Invocation parsed(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    std::istringstream in;
    Streams io{out, err, in};
    std::variant<Invocation, int> p = parseLine(commandTree(), args, io);
    EXPECT_TRUE(std::holds_alternative<Invocation>(p)) << err.str() << out.str();
    if (auto* call = std::get_if<Invocation>(&p)) return std::move(*call);
    return {};
}

TEST(CommandTree, FlagsFillTheOptionsOfTheirCommand) {
    const Invocation clone =
        parsed({"repos", "clone", "--area", "backend", "--all", "--org", "a", "--org=acme"});
    ASSERT_NE(clone.cmd, nullptr);
    EXPECT_EQ(clone.cmd->path(), "orvanta-cli repos clone");
    const CloneOptions c = cloneOptions(clone.flags);
    EXPECT_EQ(c.area, "backend");
    EXPECT_TRUE(c.cloneAll);
    EXPECT_EQ(c.org, "acme");  // the last one given wins

    EXPECT_EQ(setupOptions(parsed({"setup", "--org", "outra"}).flags).org, "outra");
    EXPECT_FALSE(cloneOptions(parsed({"repos", "clone", "--all", "--all=false"}).flags).cloneAll);
    EXPECT_EQ(doctorOptions(parsed({"doctor", "--area", "mobile"}).flags).area, "mobile");
    EXPECT_EQ(reposOptions(parsed({"repos", "teams", "--org", "acme"}).flags).org, "acme");
    EXPECT_EQ(workspaceOptions(parsed({"workspace", "--base-path", "/tmp/x y"}).flags).basePath, "/tmp/x y");

    // "--flag=" is an empty value, not a missing one.
    const ReposOptions empty = reposOptions(parsed({"repos", "list", "--area=", "--org="}).flags);
    EXPECT_EQ(empty.org, "");
    EXPECT_EQ(empty.area, "");
    EXPECT_EQ(workspaceOptions(parsed({"workspace", "--base-path="}).flags).basePath, "");
}

// The menu hands each command its options' defaults: they must be what the same
// command typed without flags gets from the parser.
TEST(CommandTree, MenuDefaultsEqualACommandLineWithoutFlags) {
    const CloneOptions clone = cloneOptions(parsed({"repos", "clone"}).flags);
    EXPECT_EQ(clone.org, CloneOptions{}.org);
    EXPECT_EQ(clone.area, CloneOptions{}.area);
    EXPECT_EQ(clone.cloneAll, CloneOptions{}.cloneAll);
    EXPECT_EQ(clone.org, "orvanta");
    EXPECT_EQ(setupOptions(parsed({"setup"}).flags).org, SetupOptions{}.org);
    EXPECT_EQ(doctorOptions(parsed({"doctor"}).flags).area, DoctorOptions{}.area);
    EXPECT_EQ(workspaceOptions(parsed({"workspace"}).flags).basePath, WorkspaceOptions{}.basePath);
    for (const char* leafName : {"list", "teams"}) {
        const ReposOptions repos = reposOptions(parsed({"repos", leafName}).flags);
        EXPECT_EQ(repos.org, ReposOptions{}.org) << leafName;
        EXPECT_EQ(repos.area, ReposOptions{}.area) << leafName;
    }
}

struct WalkCase {
    std::vector<std::string> args;
    std::string helpOf;  // the Short text that starts the help printed
    std::string org;
    std::string area;
};

// Flags may come before or between the command words: the words name the
// command, which then parses every flag given. "--name value" skips its value,
// "--name=value" only itself, and a boolean of the command reached so far
// takes no value. A help flag anywhere shows the help of the same command.
TEST(CommandTree, FlagsBeforeOrBetweenTheCommandWords) {
    const std::string teams =
        "Lista os times da org aos quais você pertence\n\nUsage:\n  orvanta-cli repos teams";
    const std::string clone = "Clona repositórios (wizard por time ou filtro direto)\n\nUsage:\n";
    const std::vector<WalkCase> cases{
        {{"--org", "acme", "repos", "teams"}, teams, "acme", ""},
        {{"repos", "--org", "acme", "teams"}, teams, "acme", ""},
        {{"--org=acme", "repos", "teams"}, teams, "acme", ""},
        {{"repos", "--area", "libs", "clone", "--org", "clone"}, clone, "clone", "libs"},
        {{"repos", "clone", "--all", "list"}, clone, "orvanta", ""},  // a boolean takes no value
        {{"--area", "backend", "doctor"}, "Verifica se todas", "", "backend"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Invocation call = parsed(c.args);
        EXPECT_EQ(call.flags.text("org"), c.org);
        EXPECT_EQ(call.flags.text("area"), c.area);
        for (bool helpFirst : {true, false}) {
            std::vector<std::string> withHelp = c.args;
            withHelp.insert(helpFirst ? withHelp.begin() : withHelp.end(), "-h");
            Ran r = run(withHelp);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out.starts_with(c.helpOf)) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

/// A small tree whose handlers fail on purpose, to see how failures are reported.
class FailingTree : public testing::Test {
protected:
    void SetUp() override {
        root.name = "prog";
        root.shortText = "raiz";
        root.action = [](Streams&, const Invocation&) -> support::Result<void> {
            return support::Fail("menu indisponível");
        };
        Command boom;
        boom.name = "boom";
        boom.shortText = "falha";
        boom.action = [](Streams& io, const Invocation& call) -> support::Result<void> {
            io.out << "antes\n";
            seen = call.words;
            return support::Fail(support::Wrap("erro ao explodir: ", support::Error("causa")));
        };
        Command quiet;
        quiet.name = "quiet";
        quiet.shortText = "já relatou";
        quiet.action = [](Streams& io, const Invocation&) -> support::Result<void> {
            io.out << "✗ faltam ferramentas\n";
            return support::Fail(errExitFailure);
        };
        root.children = {std::move(quiet), std::move(boom)};
        linkTree(root);
    }

    Ran runIt(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        std::istringstream in;
        Streams io{out, err, in};
        int status = runTree(root, args, io);
        return {status, out.str(), err.str()};
    }

    Command root;
    static inline std::vector<std::string> seen;
};

TEST_F(FailingTree, HandlerErrorIsReportedWithTheUsageOfItsCommand) {
    Ran r = runIt({"boom", "a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "antes\n");
    EXPECT_EQ(r.err,
              "Error: erro ao explodir: causa\nUsage:\n  prog boom [flags]\n\nFlags:\n  -h, --help   help "
              "for boom\n\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST_F(FailingTree, RootHandlerErrorIsReportedWithTheRootUsage) {
    Ran r = runIt({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: menu indisponível\nUsage:\n  prog [flags]\n  prog [command]\n"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("Use \"prog [command] --help\" for more information about a command.\n\n"))
        << r.err;
}

TEST_F(FailingTree, AlreadyReportedFailureExitsOneWithoutErrorLine) {
    Ran r = runIt({"quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "✗ faltam ferramentas\n");
    EXPECT_EQ(r.err, "");
}

TEST(Suggestions, CloseByEditDistanceOrPrefix) {
    const Command& root = commandTree();
    EXPECT_EQ(suggestionsFor(root, "docter"), std::vector<std::string>{"doctor"});
    EXPECT_EQ(suggestionsFor(root, "wrkspce"), std::vector<std::string>{"workspace"});
    EXPECT_TRUE(suggestionsFor(root, "he").empty());  // the help command is never suggested
    EXPECT_EQ(suggestionsFor(root, "s"), std::vector<std::string>{"setup"});
    EXPECT_TRUE(suggestionsFor(root, "teams").empty());
    EXPECT_TRUE(suggestionsFor(root, "").empty());
}

}  // namespace
}  // namespace orvanta::cmd
