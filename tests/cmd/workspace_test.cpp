/*
 * Tests for the workspace command that check its printed report exactly, against text built from
 * the same style helpers the command uses. A first run creates the six area folders under
 * base/orvanta and lists each as created, and a second run lists each as already present. A run as
 * root puts the root warning first. A file lying where the folders should go gives an error line
 * for each area while the report still succeeds. runWorkspace uses the base named in its options.
 */
#include "cmd/workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cmd/flags.hpp"
#include "cmd/handlers.hpp"
#include "testkit/testkit.hpp"
#include "ui/styles.hpp"

namespace orvanta::cmd {
namespace {

namespace fs = std::filesystem;

/// One handler run on string streams.
struct Capture {
    // The streams are declared before io, so they are built before io binds references to them.
    std::ostringstream out, err;
    std::istringstream in;
    Streams io{out, err, in};
};

const std::string warning =
    ui::StyleWarning("⚠ Executando como root — verifique as permissões das pastas criadas") + "\n";

std::string head(const std::string& base) {
    return "\n" + ui::StyleTitle(" Orvanta — Criando Workspace ") + "\n\nBase: " + ui::StyleBold(base) +
           "\n\n";
}

const std::string tail = "\n" + ui::StyleSuccess("Workspace pronto!") + "\n";

const char* areas[] = {"backend", "frontend", "mobile", "libs", "infra", "agents"};

TEST(WorkspaceReport, FreshThenSecondRun) {
    testkit::TempDir tmp;
    const std::string base = (tmp.path() / "p").string();

    Capture first;
    ASSERT_TRUE(workspaceReport(first.io, base, false));
    std::string want = head(base);
    // One line per area, in the order of areas, each naming base/orvanta/<area>.
    for (const char* a : areas) want += "  " + ui::StyleSuccess("✓") + " " + base + "/orvanta/" + a + "\n";
    EXPECT_EQ(first.out.str(), want + tail);

    Capture second;
    ASSERT_TRUE(workspaceReport(second.io, base, false));
    want = head(base);
    for (const char* a : areas) {
        want +=
            "  " + ui::StyleMuted("=") + " " + ui::StyleMuted(base + "/orvanta/" + a + " (já existe)") + "\n";
    }
    EXPECT_EQ(second.out.str(), want + tail);
    EXPECT_EQ(second.err.str(), "");
}

TEST(WorkspaceReport, RootWarningComesFirstAndFailuresDoNotFailTheCommand) {
    testkit::TempDir tmp;
    const std::string base = tmp.path().string();
    std::ofstream(tmp.path() / "orvanta") << "";  // a plain file where the organisation folder goes

    Capture c;
    ASSERT_TRUE(workspaceReport(c.io, base, true));
    std::string want = warning + head(base);
    for (const char* a : areas) {
        const std::string path = base + "/orvanta/" + a;
        // Every area fails on the same stat of its own path, because orvanta is a plain file.
        // workspaceReport still returns success and still prints the closing line.
        want += "  " + ui::StyleError("✗") + " " + path + ": stat " + path + ": not a directory\n";
    }
    EXPECT_EQ(c.out.str(), want + tail);
}

TEST(RunWorkspace, TheFlagNamesTheBase) {
    // The default base comes from the user database, which would be the real home
    // folder here; the end-to-end tests cover it as a user without an entry.
    testkit::TempHome home;
    const bool root = ::getuid() == 0;
    const WorkspaceOptions opts{.basePath = (home.path() / "outra").string()};
    Capture c;
    ASSERT_TRUE(runWorkspace(c.io, opts));
    // rfind with position 0 checks for a prefix. The warning is expected only when the test
    // process runs as uid 0.
    EXPECT_EQ(c.out.str().rfind((root ? warning : "") + head(opts.basePath), 0), 0u) << c.out.str();
    EXPECT_TRUE(fs::is_directory(fs::path(opts.basePath) / "orvanta" / "agents"));
}

}  // namespace
}  // namespace orvanta::cmd
