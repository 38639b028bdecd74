/*
 * Tests the workspace layout code. Setup makes an orvanta folder under a base path, with one
 * folder per entry of FolderAreas, and reports each folder as created, existing or failed.
 * EnsureArea makes one area on demand, and ResolveDestPath, CleanPath and DefaultBasePath build
 * paths lexically. Tests work on temporary folders. Those that need permission checks to hold
 * under the superuser run Setup or EnsureArea through RunUnprivileged, and the last test forks a
 * child that runs with an unknown user id.
 */
#include "workspace/workspace.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/testkit.hpp"
#include "workspace/privilege.hpp"

namespace orvanta::workspace {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Returns the permission bits plus the setuid, setgid and sticky bits, and fails the current test
// if stat fails.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

/// Sets the umask for one test, so the folder modes are known.
struct ScopedUmask {
    // umask returns the previous mask, which is kept so that the destructor restores it even when
    // an assertion stops the test.
    explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

TEST(Setup, MakesTheWholeTreeWithMode0755) {
    TempDir tmp;
    ScopedUmask mask(0);  // so a mode wider than 0755 would show
    const fs::path base = tmp.path() / "novo" / "Projects";

    auto results = workspace::Setup(base.string());

    // Setup returns one result per area, in FolderAreas order.
    ASSERT_EQ(results.size(), FolderAreas.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].Path, (base / "orvanta" / FolderAreas[i]).string());
        EXPECT_EQ(results[i].Status, StatusCreated) << String(results[i].Status);
        EXPECT_FALSE(results[i].Err);
        EXPECT_TRUE(fs::is_directory(results[i].Path));
        EXPECT_EQ(modeOf(results[i].Path), 0755u);
    }
    // Parents made on the way get the same mode; misc waits for its first clone.
    EXPECT_EQ(modeOf(tmp.path() / "novo"), 0755u);
    EXPECT_EQ(modeOf(base / "orvanta"), 0755u);
    EXPECT_FALSE(fs::exists(base / "orvanta" / "misc"));
}

TEST(Setup, SecondRunFindsEverythingAndChangesNothing) {
    TempDir tmp;
    workspace::Setup(tmp.path().string());
    // The user's narrower mode must survive, because Setup does not change the mode of folders it
    // finds.
    fs::permissions(tmp.path() / "orvanta" / "libs", fs::perms::owner_all);  // a folder the user changed
    auto results = workspace::Setup(tmp.path().string());
    for (const auto& r : results) {
        EXPECT_EQ(r.Status, StatusExists) << r.Path;
        EXPECT_FALSE(r.Err);
    }
    EXPECT_EQ(modeOf(tmp.path() / "orvanta" / "libs"), 0700u);
}

TEST(Setup, PlainFileNamedLikeAnAreaIsLeftAloneButCannotBeAnArea) {
    TempDir tmp;
    const fs::path org = tmp.path() / "orvanta";
    fs::create_directories(org);
    // A plain file sits at the first area's path, and results[0] is expected to be backend.
    std::ofstream(org / "backend") << "notas";

    auto results = workspace::Setup(tmp.path().string());
    EXPECT_EQ(results[0].Path, (org / "backend").string());
    // Setup reports any existing entry as existing without checking that it is a folder, and it
    // leaves the entry's contents alone.
    EXPECT_EQ(results[0].Status, StatusExists);
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i].Status, StatusCreated);
    EXPECT_EQ(testkit::ReadFile(org / "backend"), "notas");

    auto ensured = EnsureArea(tmp.path().string(), "backend");
    ASSERT_FALSE(ensured);
    const std::string path = (org / "backend").string();
    // EnsureArea prefixes the mkdir failure with "não foi possível criar" and the path, and keeps
    // the mkdir error as its cause.
    EXPECT_EQ(ensured.error().Message(),
              "não foi possível criar " + path + ": mkdir " + path + ": not a directory");
    ASSERT_NE(ensured.error().Cause(), nullptr);
    EXPECT_EQ(ensured.error().Cause()->Message(), "mkdir " + path + ": not a directory");
    EXPECT_EQ(testkit::ReadFile(org / "backend"), "notas");
}

TEST(Setup, EachFolderFailsOnItsOwnWhenTheOrgFolderIsLocked) {
    struct Case {
        const char* name;
        fs::perms orgMode;
        const char* op;  // the call that fails
    } cases[] = {
        {"not writable", fs::perms::owner_read | fs::perms::owner_exec, "mkdir"},
        {"not searchable", fs::perms::owner_read | fs::perms::owner_write, "stat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path org = tmp.path() / "orvanta";
        // mobile exists before the folder is locked, so in the mkdir case it is found and reported
        // as existing.
        fs::create_directories(org / "mobile");
        fs::permissions(org, c.orgMode);
        std::vector<FolderResult> results;
        // If the capabilities cannot be dropped, this assertion fails the test instead of skipping
        // it.
        ASSERT_TRUE(testkit::RunUnprivileged([&] { results = workspace::Setup(tmp.path().string()); }))
            << "could not drop the superuser's permission bypass";
        // Permissions are restored before any assertion, so the temporary tree can still be
        // removed if an assertion stops the loop.
        fs::permissions(org, fs::perms::owner_all);

        // Six results are expected, one for each entry of FolderAreas.
        ASSERT_EQ(results.size(), 6u);
        for (std::size_t i = 0; i < results.size(); ++i) {
            const auto& r = results[i];
            if (std::string(c.op) == "mkdir" && FolderAreas[i] == "mobile") {
                EXPECT_EQ(r.Status, StatusExists);  // the other folders' failure does not touch it
                continue;
            }
            EXPECT_EQ(r.Status, StatusError) << r.Path;
            ASSERT_TRUE(r.Err) << r.Path;
            // Each error names the call that failed and the area's path.
            EXPECT_EQ(r.Err->Message(), std::string(c.op) + " " + r.Path + ": permission denied");
            if (FolderAreas[i] != "mobile") {
                EXPECT_FALSE(fs::exists(r.Path));
            }
        }
    }
}

TEST(EnsureArea, MakesMiscOnDemandAndAcceptsAnExistingFolder) {
    TempDir tmp;
    const std::string base = (tmp.path() / "base").string();
    ASSERT_TRUE(EnsureArea(base, "misc"));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "base" / "orvanta" / "misc"));
    std::ofstream(tmp.path() / "base" / "orvanta" / "misc" / "keep") << "x";
    // A trailing slash on the base gives the same folder, and an existing folder is accepted with
    // its contents intact.
    ASSERT_TRUE(EnsureArea(base + "/", "misc"));
    EXPECT_TRUE(fs::exists(tmp.path() / "base" / "orvanta" / "misc" / "keep"));
}

TEST(EnsureArea, ParentWithoutWritePermissionFailsWithTheCause) {
    TempDir tmp;
    const fs::path base = tmp.path() / "ro";
    fs::create_directories(base);
    fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
    support::Result<void> ensured;
    // base is read-only, so making orvanta below it fails, and the message names orvanta rather
    // than the area.
    ASSERT_TRUE(testkit::RunUnprivileged([&] { ensured = EnsureArea(base.string(), "infra"); }));
    ASSERT_FALSE(ensured);
    const std::string org = (base / "orvanta").string();
    EXPECT_EQ(ensured.error().Message(),
              "não foi possível criar " + org + "/infra: mkdir " + org + ": permission denied");
}

/// Runs `body` from inside `dir`, then goes back.
template <class F>
void inFolder(const fs::path& dir, F body) {
    // The process's current folder is shared by all threads, so it is restored after body runs.
    fs::path old = fs::current_path();
    fs::current_path(dir);
    body();
    fs::current_path(old);
}

TEST(Setup, EmptyBaseWorksBelowTheCurrentFolder) {
    TempDir tmp;
    std::vector<FolderResult> results;
    // An empty base gives paths relative to the current folder, such as orvanta/backend.
    inFolder(tmp.path(), [&] { results = workspace::Setup(""); });
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0].Path, "orvanta/backend");
    EXPECT_EQ(results[5].Path, "orvanta/agents");
    for (const auto& r : results) {
        EXPECT_EQ(r.Status, StatusCreated);
        EXPECT_TRUE(fs::is_directory(tmp.path() / r.Path));
    }
    inFolder(tmp.path(), [&] { EXPECT_TRUE(EnsureArea("", "misc")); });
    EXPECT_TRUE(fs::is_directory(tmp.path() / "orvanta" / "misc"));
}

TEST(ResolveDestPath, JoinsAndCleansLexically) {
    struct Case {
        // Each path is joined and then cleaned: './base' loses its ./, '/..' stays at the root, an
        // empty area or name is skipped, and '..' as a name climbs out of the area, so /b + misc +
        // .. gives /b/orvanta.
        const char *base, *area, *name, *want;
    } cases[] = {
        {"", "libs", "x", "orvanta/libs/x"},
        {"/home/u/Documents/Projects/", "mobile", "app-loja",
         "/home/u/Documents/Projects/orvanta/mobile/app-loja"},
        {"/home/u//Documents/./Projects", "infra", "k8s", "/home/u/Documents/Projects/orvanta/infra/k8s"},
        {"/home/u/tmp/../Projects", "backend", "api", "/home/u/Projects/orvanta/backend/api"},
        {"/", "libs", "x", "/orvanta/libs/x"},
        {"/..", "libs", "x", "/orvanta/libs/x"},
        {"./base", "agents", "bot", "base/orvanta/agents/bot"},
        {"../base", "misc", "y", "../base/orvanta/misc/y"},
        {"..", "misc", "y", "../orvanta/misc/y"},
        {"/b", "", "x", "/b/orvanta/x"},  // empty elements are skipped
        {"/b", "misc", "", "/b/orvanta/misc"},
        {"/b", "misc", "..", "/b/orvanta"},  // why the clone step refuses such names
        {"/b", "..", "../..", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveDestPath(c.base, c.area, c.name), c.want)
            << c.base << " | " << c.area << " | " << c.name;
    }
}

TEST(CleanPath, MatchesTheUsualLexicalRules) {
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"abc/", "abc"},
        {"a//b", "a/b"},
        {"a/./b/.", "a/b"},
        {"a/b/..", "a"},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"/../a", "/a"},
        {"a/..", "."},
        {"/a/b/../../..", "/"},
        {"..a/.b", "..a/.b"},
        {"a/b/../../../c", "../c"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(DefaultBasePath, TheUserDatabaseComesBeforeHome) {
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // The expected value comes from the password database entry for the real user id, with
    // /Documents/Projects appended and the result cleaned.
    const std::string fromDatabase = CleanPath(std::string(pw->pw_dir) + "/Documents/Projects");
    testkit::ScopedEnv env;
    // Setting HOME or removing it must not change the answer while a database entry exists.
    env.set("HOME", "/home/u/");
    EXPECT_EQ(DefaultBasePath(), fromDatabase);
    env.unset("HOME");
    EXPECT_EQ(DefaultBasePath(), fromDatabase);
}

TEST(DefaultBasePath, UserWithoutEntryNorHomeGetsARelativePath) {
    // Only the superuser can switch to an id with no entry, so the test skips for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can become a user id without an entry";
    EXPECT_TRUE(IsRunningAsRoot());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Child: an unknown user id, first without HOME, then with it; report the answers through the pipe.
        ::close(fds[0]);
        ::unsetenv("HOME");
        // The group is set first, because after setuid gives up root a setgid would be refused.
        // Exit code 2 marks a failed switch.
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(2);
        // With no entry and no HOME, the base is the relative Documents/Projects, and
        // IsRunningAsRoot must now report an ordinary user.
        std::string answer = DefaultBasePath() + (IsRunningAsRoot() ? "|root" : "|user");
        ::setenv("HOME", "/home/u/", 1);
        // Once HOME is set it is used, and cleaning turns /home/u/ into
        // /home/u/Documents/Projects.
        answer += "|" + DefaultBasePath();
        ssize_t w = ::write(fds[1], answer.data(), answer.size());
        ::_exit(w == static_cast<ssize_t>(answer.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    std::string answer;
    char buf[256];
    // The parent closed its own write end first, so this loop ends when the child exits and the
    // pipe reaches end of file.
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<std::size_t>(r));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A nonzero exit (2 for a failed switch, 3 for a short write) fails the test before the answer
    // is compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(answer, "Documents/Projects|user|/home/u/Documents/Projects");
}

}  // namespace
}  // namespace orvanta::workspace
