#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testkit.hpp"

namespace orvanta {
namespace {

/// Which stream a text must appear on, and the exit status.
struct StreamCase {
    std::vector<std::string> args;
    int status;
    std::string outStart;  // stdout starts with it ("" : stdout stays empty)
    std::string errStart;  // stderr starts with it ("" : stderr stays empty)
};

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

// Without a terminal the main menu cannot run: its error is reported with the
// root's usage and exit status 1, and the process never waits for keys.
TEST(Cli, NoArgumentsWithoutTerminalFailsWithRootUsage) {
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
