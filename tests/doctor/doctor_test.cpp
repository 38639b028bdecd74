/*
 * Tests for the tool checker. They cover the catalogue's contents and order, case-blind area
 * validity against exact-match area filtering, when an essential tool counts as missing, and
 * version extraction from raw command output. The remaining tests run checkTool and Check on small
 * shell scripts. FakeToolsTest sets PATH to a temporary folder that holds only the scripts a test
 * writes, so a binary that was never written is reported as missing. The timeout and parallelism
 * tests depend on real elapsed time.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doctor/check.hpp"
#include "support/process.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::doctor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names are kept in input order, so a comparison checks both which tools are present and their
// order.
std::vector<std::string> names(const std::vector<Tool>& tools) {
    std::vector<std::string> out;
    for (const Tool& t : tools) out.push_back(t.Name);
    return out;
}

// Every fake tool asks for --version, belongs to one area and is non-essential unless the caller
// says otherwise.
Tool fakeTool(const std::string& name, const std::string& binary, bool essential = false) {
    return Tool{name, binary, {"--version"}, {"backend"}, essential, {"brew install x", "apt install x"}};
}

/// Fake tools on a PATH of the test's own, so no real program is ever found.
class FakeToolsTest : public ::testing::Test {
protected:
    // PATH holds only this test's folder, so lookups can find nothing but the scripts written
    // through script().
    void SetUp() override { env.set("PATH", dir.path().string()); }
    void script(const std::string& name, const std::string& body) {
        testkit::WriteScript(dir.path() / name, "#!/bin/sh\n" + body);
    }
    // Members are destroyed in reverse order of declaration, so env is destroyed before dir.
    testkit::TempDir dir;
    testkit::ScopedEnv env;
};

TEST(Catalogue, ListsTheNineToolsInReportOrder) {
    const auto& c = Catalogue();
    EXPECT_EQ(names(c), (std::vector<std::string>{"Git", "Go", "Node.js", "pnpm", "Docker", "AWS CLI",
                                                  "kubectl", "Terraform", "Infisical"}));
    // Exactly one catalogue tool is essential, and the next check shows it is the first one.
    int essential = 0;
    for (const Tool& t : c) essential += t.Essential ? 1 : 0;
    EXPECT_EQ(essential, 1);
    EXPECT_TRUE(c[0].Essential);
    EXPECT_EQ(c[6].VersionArgs, (std::vector<std::string>{"version", "--client"}));
    EXPECT_EQ(
        c[8].InstallHint.Linux,
        "curl -1sLf 'https://dl.cloudsmith.io/public/infisical/infisical-cli/setup.deb.sh' | sudo -E bash && "
        "sudo apt install infisical");
    EXPECT_EQ(c[8].InstallHint.MacOS, "brew install infisical/get-cli/infisical");

    ToolResult goResult{.Tool = c[1]};
    EXPECT_EQ(goResult.InstallCmd(), "snap install go --classic");
}

TEST(Areas, ValidAreasAndCaseBlindValidity) {
    EXPECT_EQ(ValidAreas(),
              (std::vector<std::string>{"backend", "frontend", "mobile", "libs", "infra", "agents"}));
    struct Case {
        std::string area;
        bool valid;
    } cases[] = {
        {"infra", true},
        {"Infra", true},
        {"INFRA", true},
        {"misc", false},
        {"", false},
        {" infra", false},
        {"infr", false},
        {"infras", false},
        {"bac\u212Aend", true},  // KELVIN SIGN folds to k
        {"ınfra", false},        // dotless i folds to nothing but itself
        {std::string("infra\0", 6), false},
        {"\xff", false},
    };
    // Validity ignores letter case but nothing else. Leading spaces, prefixes, extra letters, a
    // trailing NUL (the six-byte string keeps it) and an invalid UTF-8 byte all fail.
    for (const auto& c : cases) EXPECT_EQ(IsValidArea(c.area), c.valid) << c.area;
    EXPECT_EQ(CanonicalToolArea("FrontEnd").value_or("?"), "frontend");
}

TEST(Areas, ToolsForAreaIsExactAndKeepsCatalogueOrder) {
    struct Case {
        std::string area;
        std::vector<std::string> tools;
    } cases[] = {
        {"backend", {"Git", "Go", "Node.js", "pnpm", "Docker", "AWS CLI", "Infisical"}},
        {"frontend", {"Git", "Node.js", "pnpm", "Docker", "Infisical"}},
        {"mobile", {"Git", "Node.js", "Docker", "Infisical"}},
        {"libs", {"Git", "Go", "Docker", "Infisical"}},
        {"infra", {"Git", "Docker", "AWS CLI", "kubectl", "Terraform", "Infisical"}},
        {"agents", {"Git", "Docker", "Infisical"}},
        {"misc", {}},
        {"Infra", {}},
        {"", {}},
    };
    // Unlike IsValidArea, ToolsForArea matches exactly, so "Infra" yields an empty list, not the
    // infra tools.
    for (const auto& c : cases) EXPECT_EQ(names(ToolsForArea(c.area)), c.tools) << c.area;
}

TEST(Results, HasEssentialMissing) {
    const auto& c = Catalogue();
    auto result = [](const Tool& t, bool found) { return ToolResult{.Tool = t, .Found = found}; };
    // Only an essential tool whose result has Found false makes this true. An empty list is false,
    // and missing non-essential tools are ignored.
    EXPECT_FALSE(HasEssentialMissing({}));
    EXPECT_TRUE(HasEssentialMissing({result(c[0], false)}));
    EXPECT_TRUE(HasEssentialMissing({result(c[1], true), result(c[0], false)}));
    EXPECT_FALSE(HasEssentialMissing({result(c[0], true), result(c[1], false), result(c[2], false)}));
    // Found with a failing version command still counts as present.
    ToolResult broken = result(c[0], true);
    broken.Err = support::Error("exit status 2");
    EXPECT_FALSE(HasEssentialMissing({broken}));
}

TEST(Version, ExtractVersionTable) {
    struct Case {
        std::string output, version;
    } cases[] = {
        {"git version 2.43.0\n", "2.43.0"},
        {"go version go1.22.1 linux/amd64\n", "1.22.1"},
        {"v20.11.1\n", "20.11.1"},
        {"Docker version 24.0.7, build afdd53b\n", "24.0.7"},
        {"Client Version: v1.29.0\nKustomize Version: v5.0.4-0.20230601165947-6ce0bf390ce3\n", "1.29.0"},
        {"aws-cli/2.15.10 Python/3.11.6 Linux/6.5.0 exe/x86_64.ubuntu.22\n", "2.15.10"},
        {"Terraform v1.7.0\non linux_amd64\n", "1.7.0"},
        {"9.0.4", "9.0.4"},
        {"release 1.2.3.4..5 final", "1.2.3.4..5"},  // extended as far as the pattern allows
        {"version 12 build 7", ""},
        {"1. 2", ""},
        {"", ""},
        {"١.٢", ""},  // Arabic-Indic digits are not digits here
    };
    // The first dotted run of ASCII digits is taken even when it is glued to text such as "go" or
    // "v". A lone number, or "1. 2" with a space after the dot, has no such run and gives "".
    for (const auto& c : cases) EXPECT_EQ(extractVersion(c.output), c.version) << c.output;
}

TEST(Version, HugeOutputDoesNotExhaustTheMatcher) {
    // The input is 500002 characters of one dotted number. The result must still begin with it but
    // is held to at most 4096 characters.
    std::string digits = "1." + std::string(500000, '7');
    std::string v = extractVersion(digits);
    EXPECT_TRUE(v.starts_with("1.777"));
    EXPECT_LE(v.size(), 4096u);
}

TEST_F(FakeToolsTest, CheckToolStates) {
    script("printsversion", "echo 'fake version 3.14.15 (build x)'\n");
    script("silent", "exit 0\n");
    script("fails", "echo 'usage: fails' >&2\nexit 2\n");
    script("viaStderr", "echo 'v1.2.3' >&2\n");

    struct Case {
        std::string binary;
        bool found;
        std::string version;
        std::string err;
    } cases[] = {
        {"printsversion", true, "3.14.15", ""},
        {"silent", true, "", ""},
        {"fails", true, "", "exit status 2"},
        {"viaStderr", true, "1.2.3", ""},
        {"absent", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binary);
        // A version can come from stderr as well as stdout. A non-zero exit keeps Found true and
        // records "exit status 2" as Err. A missing binary is not found and carries no error.
        ToolResult r = checkTool(fakeTool(c.binary, c.binary));
        EXPECT_EQ(r.Tool.Binary, c.binary);
        EXPECT_EQ(r.Found, c.found);
        EXPECT_EQ(r.Version, c.version);
        EXPECT_EQ(r.Err ? r.Err->Message() : "", c.err);
    }
}

TEST_F(FakeToolsTest, VersionCommandThatNeverEndsIsBounded) {
    script("hangs", "echo 'hangs 1.0.0'\n/bin/sleep 30\n");
    // Its sleep would end in success: only the bound makes this a failure.
    ToolResult r = checkTool(fakeTool("Hangs", "hangs"), 300ms);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Version, "");
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->Message(), "o comando de versão não terminou em 300ms");
    EXPECT_TRUE(support::Is(*r.Err, support::ErrTimedOut));
    // Without an explicit bound, the version command gets ten seconds.
    EXPECT_EQ(CheckOptions{}.versionTimeout, 10s);
}

TEST_F(FakeToolsTest, CheckRunsInParallelAndKeepsTheGivenOrder) {
    // Each of the three waits until all three have started, which only a parallel
    // check lets happen (a serial one would run into the bound). Then the first
    // tool finishes last.
    std::string d = dir.path().string();
    // Each script creates <me>.up and then polls every 10ms until all three .up files exist. Only
    // after that does it run its extra sleep and print its name and version.
    auto rendezvous = [&](const std::string& me, const std::string& after, const std::string& version) {
        return "/bin/touch '" + d + "/" + me + ".up'\nfor f in slow mid quick; do\n  while [ ! -e '" + d +
               "'/$f.up ]; do /bin/sleep 0.01; done\ndone\n" + after + "echo '" + me + " " + version + "'\n";
    };
    script("slow", rendezvous("slow", "/bin/sleep 0.3\n", "1.1"));
    script("mid", rendezvous("mid", "/bin/sleep 0.1\n", "1.2"));
    script("quick", rendezvous("quick", "", "1.3"));
    std::vector<Tool> tools{fakeTool("Slow", "slow"), fakeTool("Absent", "absent"), fakeTool("Mid", "mid"),
                            fakeTool("Quick", "quick")};
    // Slow finishes last, yet the results follow the input order. The absent tool in between gets
    // a missing result with no error. A serial run would leave slow waiting for the others until
    // the five-second bound.
    std::vector<ToolResult> results = Check(tools, {.versionTimeout = 5s});
    ASSERT_EQ(results.size(), 4u);
    std::vector<std::string> got;
    for (const ToolResult& r : results) {
        got.push_back(r.Tool.Name + " " + (r.Found ? "found" : "missing") + " " + r.Version +
                      (r.Err ? " " + r.Err->Message() : ""));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"Slow found 1.1", "Absent missing ", "Mid found 1.2",
                                             "Quick found 1.3"}));

    // An empty tool list yields an empty result list.
    EXPECT_TRUE(Check({}).empty());
}

}  // namespace
}  // namespace orvanta::doctor
