/*
 * Runs the built program's `workspace` command with HOME set to a throwaway folder and checks both
 * its report and the folders it leaves behind. runWorkspace builds each run, and expectFrame
 * checks the lines that surround the per-folder lines. Each test then looks for one line per area:
 * "✓" for a folder created, "=" for one already there, and "✗" with the failure text for one that
 * could not be made. The tests cover a first and a second run, the default base for a user id with
 * no user entry, and a file standing where the tree should go.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The superuser's warning; expectFrame expects it, then a blank line, at the very start of the
// output when this test process runs as uid 0.
const std::string rootWarning = "⚠ Executando como root — verifique as permissões das pastas criadas\n";
// The six area folders checked under base/orvanta; each is looked up with find, so their order in
// the report is not checked.
const char* areas[] = {"backend", "frontend", "mobile", "libs", "infra", "agents"};

// Extra arguments follow "workspace"; HOME points at the temporary home so nothing outside it is
// read or made, and a run is cut off after 20 seconds.
testkit::RunOutput runWorkspace(const testkit::TempHome& home, std::vector<std::string> extra) {
    testkit::RunSpec job;
    job.args = {"workspace"};
    job.args.insert(job.args.end(), extra.begin(), extra.end());
    job.env["HOME"] = home.path().string();
    job.timeout = std::chrono::seconds(20);
    return testkit::RunCli(job);
}

/// The lines every report has, around the per-folder lines.
void expectFrame(const std::string& out, const std::string& base) {
    // Whether the program, run by this process, prints the root warning is predicted from this
    // process's own user id.
    const bool root = ::getuid() == 0;
    // The superuser's warning is the very first line, before the blank line and the title.
    EXPECT_EQ(out.rfind(root ? rootWarning + "\n" : "\n", 0), 0u) << out;
    if (!root) {
        EXPECT_EQ(out.find("Executando como root"), std::string::npos);
    }
    EXPECT_NE(out.find(" Orvanta — Criando Workspace "), std::string::npos) << out;
    EXPECT_NE(out.find("\nBase: " + base + "\n\n"), std::string::npos) << out;
    const std::string closing = "\nWorkspace pronto!\n";
    // std::min keeps substr within range when the output is shorter than the closing text; the
    // comparison then fails and the whole output is shown.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), closing.size())), closing) << out;
}

TEST(WorkspaceCommand, CreatesThenFindsTheTree) {
    testkit::TempHome home;
    const std::string base = (home.path() / "dev").string();

    auto first = runWorkspace(home, {"--base-path", base});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    expectFrame(first.out, base);
    for (const char* a : areas) {
        EXPECT_NE(first.out.find("  ✓ " + base + "/orvanta/" + a + "\n"), std::string::npos) << a;
        EXPECT_TRUE(fs::is_directory(fs::path(base) / "orvanta" / a));
    }

    // Same base again: every folder now exists, so each area must be reported as already there.
    auto second = runWorkspace(home, {"--base-path", base});
    ASSERT_EQ(second.status, 0) << second.err;
    expectFrame(second.out, base);
    for (const char* a : areas) {
        EXPECT_NE(second.out.find("  = " + base + "/orvanta/" + a + " (já existe)\n"), std::string::npos)
            << a;
    }
    // No "✓" anywhere in the second report, title and closing included, since nothing new is made.
    EXPECT_EQ(second.out.find("✓"), std::string::npos);
}

TEST(WorkspaceCommand, EmptyOrMissingFlagUsesTheHomeOfAUserWithoutEntry) {
    // The default base comes from the user database first, which would be a real home
    // folder; a user id without an entry falls back to HOME, which the test owns.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can run the program as a user id without an entry";
    // Must match the 54321 written into the --reuid and --regid arguments below.
    const unsigned nobodyKnows = 54321;
    for (bool giveEmptyFlag : {false, true}) {
        testkit::TempHome home;
        // Hands the home to that id so the program, once running as it, can create folders inside.
        ASSERT_EQ(::chown(home.path().c_str(), nobodyKnows, nobodyKnows), 0);
        // The expected default base when it comes from HOME: HOME/Documents/Projects.
        const std::string base = (home.path() / "Documents" / "Projects").string();
        testkit::RunSpec job;
        // setpriv's own options come first, then the program path and its command.
        job.args = {"--reuid=54321", "--regid=54321", "--clear-groups", testkit::CliPath(), "workspace"};
        // Two cases must fall back alike: no --base-path at all, and --base-path with an empty
        // value.
        if (giveEmptyFlag) job.args.insert(job.args.end(), {"--base-path", ""});
        job.env["HOME"] = home.path().string();
        job.timeout = std::chrono::seconds(20);
        auto run = testkit::Run("/usr/bin/setpriv", job);
        ASSERT_EQ(run.status, 0) << run.err;
        // The output must start with the blank line, so the warning the superuser would get is
        // absent for the new id.
        EXPECT_EQ(run.out.rfind("\n", 0), 0u) << "no root warning for an ordinary user: " << run.out;
        EXPECT_NE(run.out.find("\nBase: " + base + "\n\n"), std::string::npos) << run.out;
        EXPECT_TRUE(fs::is_directory(fs::path(base) / "orvanta" / "agents"));
    }
}

TEST(WorkspaceCommand, FoldersThatFailAreReportedAndTheCommandSucceeds) {
    testkit::TempHome home;
    const std::string base = home.path().string();
    // A regular file at base/orvanta makes every area path fail with "not a directory", yet the
    // run must still exit 0 with nothing on stderr.
    std::ofstream(home.path() / "orvanta") << "não é pasta";

    auto run = runWorkspace(home, {"--base-path", base});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expectFrame(run.out, base);
    for (const char* a : areas) {
        const std::string path = base + "/orvanta/" + a;
        EXPECT_NE(run.out.find("  ✗ " + path + ": stat " + path + ": not a directory\n"), std::string::npos)
            << a;
    }
}

}  // namespace
}  // namespace orvanta
