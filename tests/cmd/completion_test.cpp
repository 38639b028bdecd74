#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/execute.hpp"
#include "support/testkit.hpp"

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

struct BashCase {
    std::vector<std::string> words;  // after the program name; the last one is being completed
    std::string offered;             // COMPREPLY, blank-separated, sorted
};

// The script is loaded into a real bash and its completion function is called
// the way bash calls it, with COMP_WORDS and COMP_CWORD set.
TEST(Completion, BashScriptCompletesCommandsSubcommandsAndFlags) {
    testkit::TempDir dir;
    const auto scriptPath = dir.path() / "orvanta-cli.bash";
    std::ofstream(scriptPath) << script("bash");
    std::filesystem::create_directories(dir.path() / "pasta" / "sub");

    const std::vector<BashCase> cases{
        {{"re"}, "repos"},
        {{""}, "auth completion doctor help repos setup version workspace"},
        {{"repos", ""}, "clone list teams"},
        {{"repos", "clone", "--"}, "--all --area --help --org"},
        {{"repos", "clone", "--org", "acme", "--a"}, "--all --area"},
        {{"repos", "clone", "--org", ""}, ""},                      // a value: nothing to offer
        {{"repos", "list", "teams", "--"}, "--area --help --org"},  // a sibling's name is just a word
        {{"auth", "s"}, "set status"},
        {{"setup", "-"}, "--help --org -h"},
        {{"-h", "com"}, "completion"},
        {{"completion", "p"}, "powershell"},
        {{"completion", "zsh", "--n"}, "--no-descriptions"},
        {{"workspace", "--base-path", "pasta/"}, "pasta/sub"},
    };
    std::string driver = "source " + scriptPath.string() + "\ncd " + dir.path().string() + "\n";
    driver += R"(t() { COMP_WORDS=(orvanta-cli "$@"); COMP_CWORD=$#; COMPREPLY=(); _orvanta_cli_complete;)"
              R"( printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '; }
)";
    for (const auto& c : cases) {
        driver += "t";
        for (const auto& w : c.words) driver += " '" + w + "'";
        driver += "\n";
    }
    testkit::RunSpec job;
    job.args = {"--norc", "--noprofile", "-c", driver};
    job.timeout = std::chrono::seconds(20);
    testkit::RunOutput r = testkit::Run("/bin/bash", job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::istringstream lines(r.out);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, c.offered);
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

}  // namespace
}  // namespace orvanta::cmd
