#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/execute.hpp"
#include "cmd/tree.hpp"
#include "support/text.hpp"
#include "testkit/shells.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::cmd {
namespace {

std::string script(const std::string& shell, std::vector<std::string> flags = {}) {
    std::ostringstream out, err;
    std::istringstream in;
    Streams io{out, err, in};
    std::vector<std::string> args{"completion", shell};
    args.insert(args.end(), flags.begin(), flags.end());
    EXPECT_EQ(Execute(args, io), 0);
    EXPECT_EQ(err.str(), "");
    return out.str();
}

namespace fs = std::filesystem;

/// The scripts installed where a Debian system's shells look for them, and the
/// program on PATH: what a user of the package has.
struct Installed {
    testkit::TempDir dir;
    fs::path share = dir.path() / "share";
    fs::path bin = dir.path() / "bin";

    Installed() {
        const std::vector<std::pair<std::string, fs::path>> files{
            {"bash", share / "bash-completion" / "completions" / "orvanta-cli"},
            {"zsh", share / "zsh" / "vendor-completions" / "_orvanta-cli"},
            {"fish", share / "fish" / "vendor_completions.d" / "orvanta-cli.fish"},
        };
        for (const auto& [shell, path] : files) {
            fs::create_directories(path.parent_path());
            std::ofstream(path) << script(shell);
        }
        fs::create_directories(bin);
        fs::create_symlink(testkit::CliPath(), bin / "orvanta-cli");
    }
};

struct OfferCase {
    std::vector<std::string> words;  // after the program name; the last one is being completed
    std::string offered;             // sorted, blank-separated
};

const std::string repoAreas = "agents backend frontend infra libs misc mobile";
// The doctor's catalogue files no tool under "misc".
const std::string toolAreas = "agents backend frontend infra libs mobile";

// The same answers from every shell, each loading the script the way it loads an
// installed one and completing as it does on TAB.
TEST(Completion, EveryShellCompletesCommandsFlagsAndTheirValues) {
    Installed installed;
    const std::vector<OfferCase> cases{
        {{"re"}, "repos"},
        {{""}, "auth completion doctor help repos setup version workspace"},
        {{"repos", ""}, "clone list teams"},
        {{"auth", ""}, "check clear set status"},
        {{"auth", "s"}, "set status"},
        {{"repos", "clone", "--"}, "--all --area --help --org"},
        {{"repos", "clone", "--org", "acme", "--a"}, "--all --area"},
        {{"repos", "clone", "--area", ""}, repoAreas},
        {{"repos", "list", "--org", "acme", "--area", ""}, repoAreas},
        {{"repos", "list", "--area", "m"}, "misc mobile"},
        {{"repos", "clone", "--area=b"}, "backend"},
        {{"doctor", "--area", ""}, toolAreas},
        {{"doctor", "--area="}, toolAreas},
        {{"completion", ""}, "bash fish powershell zsh"},
        {{"completion", "zsh", "--n"}, "--no-descriptions"},
        {{"repos", "clone", "--area", "libs", "--o"}, "--org"},     // the value is passed over
        {{"repos", "clone", "--org", ""}, ""},                      // free text: nothing to offer
        {{"repos", "list", "teams", "--"}, "--area --help --org"},  // a sibling's name is just a word
        {{"setup", "--org", "acme", ""}, ""},
        {{"setup", "-"}, "--help --org -h"},
        {{"-h", "com"}, "completion"},
    };
    std::vector<std::vector<std::string>> lines;
    for (const auto& c : cases) lines.push_back(c.words);
    for (const std::string& shell : testkit::CompletionShells) {
        SCOPED_TRACE(shell);
        const auto offered =
            testkit::ShellOffers(shell, installed.share, installed.bin, lines, installed.dir.path());
        for (std::size_t i = 0; i < cases.size() && i < offered.size(); ++i) {
            EXPECT_EQ(offered[i], cases[i].offered) << testing::PrintToString(cases[i].words);
        }
    }
}

// Each shell names folders its own way: bash and zsh by the path's last part as
// typed, fish with a closing slash.
TEST(Completion, BasePathOffersFolders) {
    Installed installed;
    const fs::path cwd = installed.dir.path() / "cwd";
    fs::create_directories(cwd / "pasta" / "sub");
    fs::create_directories(cwd / "pasta" / "outra");
    std::ofstream(cwd / "pasta" / "arquivo");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"bash", "pasta/outra pasta/sub"}, {"zsh", "outra sub"}, {"fish", "pasta/outra/ pasta/sub/"}};
    for (const auto& [shell, offered] : expected) {
        SCOPED_TRACE(shell);
        const auto got = testkit::ShellOffers(shell, installed.share, installed.bin,
                                              {{"workspace", "--base-path", "pasta/"}}, cwd);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], offered);
    }
}

// Descriptions are the Short texts of commands and the help texts of flags; the
// bash script never carries them, the others do unless asked not to.
TEST(Completion, NoDescriptionsLeavesTheDescriptionsOut) {
    const std::vector<std::string> descriptions{"Gerencia repositórios da Orvanta",
                                                "Nome da organização GitHub", "help for clone",
                                                "disable completion descriptions"};
    for (const std::string shell : {"bash", "fish", "powershell", "zsh"}) {
        SCOPED_TRACE(shell);
        const std::string full = script(shell);
        const std::string bare = script(shell, {"--no-descriptions"});
        EXPECT_EQ(script(shell, {"--no-descriptions=false"}), full);
        // The words offered are the same either way (fish names flags without dashes).
        for (const std::string word : {"repos", "clone", "org", "base-path", "no-descriptions"}) {
            EXPECT_NE(full.find(word), std::string::npos) << word;
            EXPECT_NE(bare.find(word), std::string::npos) << word;
        }
        for (const std::string& text : descriptions) {
            EXPECT_EQ(bare.find(text), std::string::npos) << text;
            EXPECT_EQ(full.find(text) != std::string::npos, shell != "bash") << text;
        }
    }
}

// A shell without a script is refused rather than given another shell's.
TEST(Completion, AShellWithoutAScriptIsRefused) {
    for (const std::string shell : {"tcsh", "", "Bash", "powershel"}) {
        const auto script = completionScript(commandTree(), shell);
        ASSERT_FALSE(script) << shell;
        EXPECT_EQ(script.error().Message(),
                  "nenhum script de completação para o shell " + support::Quote(shell));
    }
    for (const CompletionShell& shell : completionShells())
        EXPECT_TRUE(completionScript(commandTree(), shell.name));
}

}  // namespace
}  // namespace orvanta::cmd
