#include "workspace/clone.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/testkit.hpp"
#include "workspace/privilege.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::workspace {
namespace {

namespace fs = std::filesystem;
using github::Repo;

Repo makeRepo(std::string name, std::string area, std::string https = "", std::string ssh = "") {
    Repo r;
    r.Name = std::move(name);
    r.Area = std::move(area);
    r.CloneURL = std::move(https);
    r.SSHURL = std::move(ssh);
    return r;
}

const char* gitConfig =
    "[user]\n\tname = Teste\n\temail = teste@example.com\n[init]\n\tdefaultBranch = main\n";

/// Real git against a bare repository that the suite makes once; each test gets a
/// fresh HOME, a git configuration of its own and an empty workspace base.
class CloneStep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gitPath = testkit::FindProgram("git");
        if (gitPath.empty()) return;
        suite = std::make_unique<testkit::TempDir>();
        const fs::path root = suite->path();
        std::ofstream(root / ".gitconfig") << gitConfig;
        origin = (root / "origin.git").string();
        const fs::path scratch = root / "scratch";
        std::map<std::string, std::optional<std::string>> env{
            {"HOME", root.string()},
            {"GIT_CONFIG_GLOBAL", (root / ".gitconfig").string()},
            {"GIT_CONFIG_NOSYSTEM", "1"},
        };
        auto git = [&](std::vector<std::string> args, const fs::path& cwd) {
            testkit::RunSpec job;
            job.args = std::move(args);
            job.env = env;
            job.timeout = std::chrono::seconds(20);
            job.cwd = cwd;
            auto out = testkit::Run(gitPath, job);
            ASSERT_EQ(out.status, 0) << out.out << out.err;
        };
        git({"init", "-q", "--bare", origin}, root);
        git({"clone", "-q", origin, scratch.string()}, root);
        std::ofstream(scratch / "README.md") << "# pagamentos\n";
        git({"add", "README.md"}, scratch);
        git({"commit", "-q", "-m", "primeiro"}, scratch);
        git({"push", "-q", "origin", "HEAD"}, scratch);
    }
    static void TearDownTestSuite() { suite.reset(); }

    void SetUp() override {
        ASSERT_FALSE(gitPath.empty()) << "git is needed: scripts/install-deps.sh installs it";
        std::ofstream(home.path() / ".gitconfig") << gitConfig;
        home.env().set("GIT_CONFIG_GLOBAL", (home.path() / ".gitconfig").string());
        home.env().set("GIT_CONFIG_NOSYSTEM", "1");
        base = (home.path() / "Projects").string();
    }

    /// Runs the step and counts the calls of its hook.
    CloneOutcome clone(const Repo& repo) {
        return CloneRepo(base, repo, [this] { ++gitStarts; });
    }

    static inline std::string gitPath;
    static inline std::unique_ptr<testkit::TempDir> suite;
    static inline std::string origin;

    testkit::TempHome home;
    std::string base;
    int gitStarts = 0;
};

TEST_F(CloneStep, ClonesFromTheHttpsAddressWhenThereIsNoSsh) {
    auto outcome = clone(makeRepo("api-pagamentos", "backend", origin, ""));
    EXPECT_EQ(outcome.status, CloneStatus::Cloned)
        << (outcome.err ? outcome.err->Message() : "") << outcome.output;
    EXPECT_TRUE(outcome.gitRan);
    EXPECT_EQ(gitStarts, 1);
    const fs::path dest = fs::path(base) / "orvanta" / "backend" / "api-pagamentos";
    EXPECT_TRUE(fs::is_regular_file(dest / "README.md"));
    EXPECT_TRUE(fs::is_directory(dest / ".git"));
}

TEST_F(CloneStep, PrefersTheSshAddress) {
    // The HTTPS address leads nowhere: only the SSH one can succeed.
    auto outcome = clone(makeRepo("lib-ui", "libs", base + "/nada.git", origin));
    EXPECT_EQ(outcome.status, CloneStatus::Cloned) << outcome.output;
    EXPECT_TRUE(fs::exists(fs::path(base) / "orvanta" / "libs" / "lib-ui" / "README.md"));
}

TEST_F(CloneStep, MiscAreaFolderIsMadeOnFirstUse) {
    workspace::Setup(base);
    ASSERT_FALSE(fs::exists(fs::path(base) / "orvanta" / "misc"));
    auto outcome = clone(makeRepo("rascunhos", "misc", origin));
    EXPECT_EQ(outcome.status, CloneStatus::Cloned) << outcome.output;
    EXPECT_TRUE(fs::exists(fs::path(base) / "orvanta" / "misc" / "rascunhos" / "README.md"));
}

TEST_F(CloneStep, AnythingAtTheDestinationIsSkippedWithoutGit) {
    const fs::path area = fs::path(base) / "orvanta" / "infra";
    fs::create_directories(area / "k8s");
    std::ofstream(area / "k8s" / "local.txt") << "meu";
    std::ofstream(area / "notas") << "arquivo";
    fs::create_symlink(area / "k8s", area / "atalho");

    for (const char* name : {"k8s", "notas", "atalho"}) {
        SCOPED_TRACE(name);
        auto outcome = clone(makeRepo(name, "infra", origin));
        EXPECT_EQ(outcome.status, CloneStatus::Skipped);
        EXPECT_FALSE(outcome.err);
        EXPECT_FALSE(outcome.gitRan);
    }
    EXPECT_EQ(gitStarts, 0);
    EXPECT_FALSE(fs::exists(area / "k8s" / ".git"));
    EXPECT_TRUE(fs::exists(area / "k8s" / "local.txt"));
}

TEST_F(CloneStep, FailedCloneKeepsGitsTrimmedOutputAndTheExitStatus) {
    const std::string missing = (home.path() / "sumiu.git").string();
    auto outcome = clone(makeRepo("sem-acesso", "backend", missing));
    ASSERT_EQ(outcome.status, CloneStatus::Failed);
    EXPECT_TRUE(outcome.gitRan);
    EXPECT_EQ(outcome.output, "fatal: repository '" + missing + "' does not exist");
    ASSERT_TRUE(outcome.err);
    EXPECT_EQ(outcome.err->Message(), "exit status 128");
    // The wizard reads git's own words; the process failure stays inside.
    auto failure = outcome.Failure();
    EXPECT_EQ(failure.Message(), outcome.output);
    ASSERT_NE(failure.Cause(), nullptr);
    EXPECT_EQ(failure.Cause()->Message(), "exit status 128");
}

TEST_F(CloneStep, BothAddressesEmptyStillRunsGit) {
    auto outcome = clone(makeRepo("vazio", "frontend"));
    ASSERT_EQ(outcome.status, CloneStatus::Failed);
    EXPECT_EQ(gitStarts, 1);
    EXPECT_EQ(outcome.output, "fatal: repository '' does not exist");
}

TEST_F(CloneStep, GitMissingFromThePathFailsWithTheProcessError) {
    testkit::TempDir emptyBin;
    home.env().set("PATH", emptyBin.path().string());
    auto outcome = clone(makeRepo("api", "backend", origin));
    ASSERT_EQ(outcome.status, CloneStatus::Failed);
    EXPECT_EQ(outcome.output, "");
    ASSERT_TRUE(outcome.err);
    EXPECT_NE(outcome.err->Message(), "");
    EXPECT_EQ(outcome.Failure().Message(), outcome.err->Message());  // the wizard falls back to it
    EXPECT_FALSE(fs::exists(fs::path(base) / "orvanta" / "backend" / "api"));
}

TEST_F(CloneStep, AddressStartingWithADashIsNeverAnOption) {
    const fs::path marker = home.path() / "pwned";
    const std::string address = "--upload-pack=touch " + marker.string();
    for (bool ssh : {true, false}) {
        auto outcome =
            clone(ssh ? makeRepo("via-ssh", "libs", "", address) : makeRepo("via-https", "libs", address));
        ASSERT_EQ(outcome.status, CloneStatus::Failed);
        // git took it for the repository, not for an option.
        EXPECT_EQ(outcome.output, "fatal: repository '" + address + "' does not exist");
        EXPECT_FALSE(fs::exists(marker));
    }
}

TEST_F(CloneStep, NamesThatAreNotOneFolderNameAreRefusedBeforeAnything) {
    struct Case {
        std::string name, area, want;
    } cases[] = {
        {"", "backend", "nome de repositório inválido: \"\" não é um nome de pasta simples"},
        {".", "backend", "nome de repositório inválido: \".\" não é um nome de pasta simples"},
        {"..", "backend", "nome de repositório inválido: \"..\" não é um nome de pasta simples"},
        {"../../fora", "backend",
         "nome de repositório inválido: \"../../fora\" não é um nome de pasta simples"},
        {"/tmp/x", "backend", "nome de repositório inválido: \"/tmp/x\" não é um nome de pasta simples"},
        {std::string("a\0b", 3), "backend",
         "nome de repositório inválido: \"a\\x00b\" não é um nome de pasta simples"},
        {"api", "..", "área inválida: \"..\" não é um nome de pasta simples"},
        {"api", "", "área inválida: \"\" não é um nome de pasta simples"},
        {"api", "../..", "área inválida: \"../..\" não é um nome de pasta simples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto outcome = clone(makeRepo(c.name, c.area, origin));
        ASSERT_EQ(outcome.status, CloneStatus::Failed);
        EXPECT_FALSE(outcome.gitRan);
        ASSERT_TRUE(outcome.err);
        EXPECT_EQ(outcome.err->Message(), c.want);
        EXPECT_TRUE(support::Is(*outcome.err, ErrNotPlainName));
        EXPECT_EQ(outcome.Failure().Message(), c.want);
    }
    EXPECT_EQ(gitStarts, 0);
    EXPECT_FALSE(fs::exists(base)) << "nothing may be made for a refused repository";

    // A backslash is an ordinary character in a Linux file name.
    auto outcome = clone(makeRepo("a\\b", "misc", origin));
    EXPECT_EQ(outcome.status, CloneStatus::Cloned) << outcome.output;
    EXPECT_TRUE(fs::exists(fs::path(base) / "orvanta" / "misc" / "a\\b" / "README.md"));
}

TEST_F(CloneStep, AreaFolderThatCannotBeMadeFailsWithoutGit) {
    fs::create_directories(base);
    fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
    CloneOutcome outcome;
    ASSERT_TRUE(testkit::RunUnprivileged([&] { outcome = clone(makeRepo("api", "backend", origin)); }))
        << "could not drop the superuser's permission bypass";
    ASSERT_EQ(outcome.status, CloneStatus::Failed);
    EXPECT_FALSE(outcome.gitRan);
    EXPECT_EQ(gitStarts, 0);
    ASSERT_TRUE(outcome.err);
    EXPECT_FALSE(support::Is(*outcome.err, ErrNotPlainName));
    EXPECT_EQ(outcome.err->Message(), "não foi possível criar " + base + "/orvanta/backend: mkdir " + base +
                                          "/orvanta: permission denied");
}

}  // namespace
}  // namespace orvanta::workspace
