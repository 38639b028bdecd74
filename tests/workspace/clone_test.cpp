#include "workspace/clone.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/signals.hpp"
#include "support/system.hpp"
#include "testkit/children.hpp"
#include "testkit/git_fixture.hpp"
#include "testkit/listener.hpp"
#include "testkit/testkit.hpp"
#include "workspace/privilege.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::workspace {
namespace {

namespace fs = std::filesystem;
using areas::Repo;

Repo makeRepo(std::string name, std::string area, std::string https = "", std::string ssh = "") {
    Repo r;
    r.Name = std::move(name);
    r.Area = std::move(area);
    r.CloneURL = std::move(https);
    r.SSHURL = std::move(ssh);
    return r;
}

/// Real git against a bare repository that the suite makes once; each test gets a
/// fresh HOME, a git configuration of its own and an empty workspace base.
class CloneStep : public testkit::GitTest {
protected:
    void SetUp() override {
        GitTest::SetUp();
        base = (home.path() / "Projects").string();
    }

    /// Runs the step and counts the calls of its hook.
    CloneOutcome clone(const Repo& repo) {
        return CloneRepo(base, repo, [this] { ++gitStarts; });
    }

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

TEST_F(CloneStep, AnEntryThatCannotBeExaminedFailsNamingItWithoutGit) {
    const fs::path area = fs::path(base) / "orvanta" / "infra";
    fs::create_directories(area);
    fs::create_symlink(area / "sumiu", area / "quebrado");
    fs::create_symlink(area / "laco", area / "laco");
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        {"quebrado", (area / "quebrado").string() + " é um link simbólico para algo que não existe"},
        {"laco", (area / "laco").string() + " existe, mas não pode ser examinado: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = clone(makeRepo(c.name, "infra", origin));
        ASSERT_EQ(outcome.status, CloneStatus::Failed);
        ASSERT_TRUE(outcome.err);
        EXPECT_THAT(outcome.err->Message(), testing::StartsWith(c.reason));
        EXPECT_FALSE(outcome.gitRan);
        EXPECT_TRUE(fs::is_symlink(area / c.name));
    }
    EXPECT_EQ(gitStarts, 0);
}

/// The answer a file system gives to renameat2's RENAME_NOREPLACE, in place of the kernel's.
CloneOptions refusingTheFlag(int answer, const std::function<void(const std::string&)>& meanwhile = {}) {
    return {.moveNoReplace = [answer, meanwhile](const std::string&, const std::string& to) {
        if (meanwhile) meanwhile(to);
        return answer;
    }};
}

TEST_F(CloneStep, FileSystemsThatRefuseNoReplaceStillGetTheCloneButNeverOverAnEntry) {
    const fs::path area = fs::path(base) / "orvanta" / "backend";
    // FUSE and 9p answer EINVAL, NFS EOPNOTSUPP or ENOSYS on older servers.
    for (int answer : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(answer);
        const std::string name = "api" + std::to_string(answer);
        auto outcome = CloneRepo(base, makeRepo(name, "backend", origin), {}, refusingTheFlag(answer));
        ASSERT_EQ(outcome.status, CloneStatus::Cloned) << (outcome.err ? outcome.err->Message() : "");
        EXPECT_TRUE(fs::is_regular_file(area / name / "README.md"));
    }
    // Made by hand while git ran, an empty folder (which a plain rename would replace)
    // or a file: it stays, and the clone goes.
    for (bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        auto outcome = CloneRepo(base, makeRepo("manual", "backend", origin), {},
                                 refusingTheFlag(EINVAL, [folder](const std::string& to) {
                                     if (folder)
                                         fs::create_directory(to);
                                     else
                                         std::ofstream(to) << "meu";
                                 }));
        EXPECT_EQ(outcome.status, CloneStatus::Skipped);
        EXPECT_TRUE(outcome.gitRan);
        EXPECT_EQ(folder, fs::is_directory(area / "manual"));
        EXPECT_FALSE(fs::exists(area / "manual" / "README.md"));
        EXPECT_FALSE(fs::exists(area / ".orvanta~manual.clone"));
        fs::remove_all(area / "manual");
    }
    // Any other refusal is a failure that says why, after a git that succeeded.
    auto outcome = CloneRepo(base, makeRepo("outro", "backend", origin), {}, refusingTheFlag(EXDEV));
    ASSERT_EQ(outcome.status, CloneStatus::Failed);
    EXPECT_TRUE(outcome.afterGit);
    EXPECT_EQ(outcome.err->Message(), "não foi possível mover o clone para " + (area / "outro").string() +
                                          ": " + support::ErrnoText(EXDEV));
    EXPECT_FALSE(fs::exists(area / "outro"));
    EXPECT_FALSE(fs::exists(area / ".orvanta~outro.clone"));
}

/// A folder seen at another place through bindfs, a FUSE file system, which
/// answers RENAME_NOREPLACE with EINVAL as NFS and 9p do; unmounted when it goes.
class FuseMount {
public:
    FuseMount(const fs::path& folder, const fs::path& at) : at_(at) {
        fs::create_directories(folder);
        fs::create_directories(at);
        const std::string bindfs = testkit::FindProgram("bindfs");
        if (bindfs.empty()) {
            ADD_FAILURE() << "bindfs is needed (scripts/install-deps.sh installs it)";
            return;
        }
        auto r = testkit::Run(bindfs, job({folder.string(), at.string()}));
        mounted_ = r.status == 0 && !r.timedOut;
        if (!mounted_) ADD_FAILURE() << "bindfs: " << r.err;
    }
    ~FuseMount() {
        if (mounted_) testkit::Run(testkit::FindProgram("umount"), job({at_.string()}));
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    bool Mounted() const { return mounted_; }

private:
    static testkit::RunSpec job(std::vector<std::string> args) {
        testkit::RunSpec run;
        run.args = std::move(args);
        run.timeout = std::chrono::seconds(10);
        return run;
    }
    fs::path at_;
    bool mounted_ = false;
};

TEST_F(CloneStep, AWorkspaceOnAFuseFileSystemGetsItsClones) {
    const fs::path mounted = home.path() / "fuse";
    FuseMount mount(home.path() / "disco", mounted);
    ASSERT_TRUE(mount.Mounted());
    const std::string onFuse = mounted.string();
    auto outcome = CloneRepo(onFuse, makeRepo("api", "backend", origin));
    EXPECT_EQ(outcome.status, CloneStatus::Cloned) << (outcome.err ? outcome.err->Message() : "");
    EXPECT_TRUE(fs::is_regular_file(mounted / "orvanta" / "backend" / "api" / "README.md"));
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
        // Names git (or a case-blind, HFS+ or NTFS file system under it) takes for
        // the area folder's own repository folder, and the step's own hidden names.
        {".git", "misc", "nome de repositório inválido: \".git\" não é um nome de pasta simples"},
        {".GiT", "misc", "nome de repositório inválido: \".GiT\" não é um nome de pasta simples"},
        {".git. ", "misc", "nome de repositório inválido: \".git. \" não é um nome de pasta simples"},
        {".g\u200cit", "misc",
         "nome de repositório inválido: \".g\\u200cit\" não é um nome de pasta simples"},
        {"GIT~1", "misc", "nome de repositório inválido: \"GIT~1\" não é um nome de pasta simples"},
        {".orvanta~x.clone", "misc",
         "nome de repositório inválido: \".orvanta~x.clone\" não é um nome de pasta simples"},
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

    // A backslash is an ordinary character in a Linux file name, and names that
    // only start like git's folder are ordinary names.
    for (const char* name : {"a\\b", ".github", ".gitignore", "git"}) {
        auto outcome = clone(makeRepo(name, "misc", origin));
        EXPECT_EQ(outcome.status, CloneStatus::Cloned) << name << outcome.output;
        EXPECT_TRUE(fs::exists(fs::path(base) / "orvanta" / "misc" / name / "README.md")) << name;
    }
}

/// Every entry of `dir`, hidden ones included.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CloneStep, OnlyACompleteCloneEverTakesTheDestination) {
    const fs::path area = fs::path(base) / "orvanta" / "backend";
    testkit::TempDir bin;
    // A git killed half way, as the out-of-memory killer would: it leaves what it made.
    testkit::WriteScript(
        bin.path() / "git",
        "#!/bin/sh\ncase \"$1\" in config|-C) exit 1;; esac\n"
        "for a; do dest=$a; done\nmkdir -p \"$dest/.git\"\necho metade > \"$dest/.git/HEAD\"\n"
        "kill -9 $$\n");
    {
        testkit::ScopedEnv path;
        path.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
        auto outcome = clone(makeRepo("api", "backend", origin));
        ASSERT_EQ(outcome.status, CloneStatus::Failed);
        EXPECT_EQ(outcome.err->Message(), "signal: killed");
        EXPECT_EQ(entries(area), std::vector<std::string>{}) << "nothing may pass for the repository";
    }
    // What a run that was itself killed leaves: the half-made clone and its lock.
    fs::create_directories(area / ".orvanta~api.clone" / ".git");
    std::ofstream(area / ".orvanta~api.clone" / ".git" / "HEAD") << "metade";
    std::ofstream(area / ".orvanta~api.lock");
    auto outcome = clone(makeRepo("api", "backend", origin));
    ASSERT_EQ(outcome.status, CloneStatus::Cloned) << outcome.output;
    EXPECT_TRUE(fs::is_regular_file(area / "api" / "README.md"));
    EXPECT_EQ(entries(area), std::vector<std::string>{"api"});
}

TEST_F(CloneStep, GitsWordsNameTheRepositoryAndKeepTheirEndWhenTheyRunLong) {
    testkit::TempDir bin;
    // As git does: names the folder it clones into, then talks without end, then fails.
    testkit::WriteScript(
        bin.path() / "git",
        "#!/bin/sh\ncase \"$1\" in config|-C) exit 1;; esac\n"
        "for a; do dest=$a; done\necho \"Cloning into '$dest'...\"\n"
        "[ -n \"$FLOOD\" ] && /usr/bin/yes 'remote: ruído' | /usr/bin/head -c \"$FLOOD\"\n"
        "echo \"fatal: could not create work tree dir '$dest': sem espaço\" >&2\nexit 128\n");
    testkit::ScopedEnv env;
    env.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    const std::string dest = base + "/orvanta/libs/lib-x";

    env.set("FLOOD", "");
    auto quiet = clone(makeRepo("lib-x", "libs", origin));
    ASSERT_EQ(quiet.status, CloneStatus::Failed);
    EXPECT_EQ(quiet.output, "Cloning into '" + dest + "'...\nfatal: could not create work tree dir '" + dest +
                                "': sem espaço");

    env.set("FLOOD", "49999995");  // whole lines of 15 bytes
    auto flood = clone(makeRepo("lib-x", "libs", origin));
    ASSERT_EQ(flood.status, CloneStatus::Failed);
    EXPECT_LE(flood.output.size(), GitOutputLimit + 100);
    EXPECT_TRUE(flood.output.starts_with("[início da saída do git cortado: ")) << flood.output.substr(0, 80);
    // The cut falls on a line's start: whole lines only after the mark.
    const std::size_t firstLine = flood.output.find('\n') + 1;
    EXPECT_EQ(flood.output.substr(firstLine, 15), "remote: ruído\n");
    EXPECT_TRUE(flood.output.ends_with("\nfatal: could not create work tree dir '" + dest + "': sem espaço"));
    EXPECT_EQ(flood.output.find(".orvanta~"), std::string::npos);
    // The mark counts every byte of git's output not shown, the partial line
    // dropped after the cut included: with what is shown it makes the whole.
    const std::string rawDest = base + "/orvanta/libs/.orvanta~lib-x.clone";
    const std::size_t total =
        ("Cloning into '" + rawDest + "'...\n").size() + 49999995 +
        ("fatal: could not create work tree dir '" + rawDest + "': sem espaço\n").size();
    const std::size_t omitted =
        std::stoul(flood.output.substr(std::string("[início da saída do git cortado: ").size()));
    const std::size_t shown =
        flood.output.size() - firstLine - dest.size() + rawDest.size() + 1;  // + the final newline
    EXPECT_EQ(omitted + shown, total) << flood.output.substr(0, firstLine);
}

/// Whether this process has `path` open on a descriptor other than `except`: the
/// clone step opens the lock file before it waits for the lock.
bool openedElsewhere(const fs::path& path, int except) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        if (entry.path().filename() == std::to_string(except)) continue;
        if (fs::read_symlink(entry.path(), ec) == path) return true;
    }
    return false;
}

/// Waits, bounded, until the clone step has the lock file at `path` open.
bool waitsForLock(const fs::path& path, int heldBy) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
        if (openedElsewhere(path, heldBy)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

/// The lock that another run takes on `area`/`name` while it clones it: a lock on
/// its own open descriptor of the hidden lock file.
support::Fd lockAsAnotherRun(const fs::path& area, const std::string& name) {
    support::Fd fd(
        ::open((area / (".orvanta~" + name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd && ::flock(fd.get(), LOCK_EX) != 0) fd.reset();
    return fd;
}

TEST_F(CloneStep, ARunThatFindsTheDestinationLockedWaitsThenSkipsWhatTheOtherCloned) {
    const fs::path area = fs::path(base) / "orvanta" / "backend";
    fs::create_directories(area);
    const fs::path lockFile = area / ".orvanta~api.lock";
    support::Fd other = lockAsAnotherRun(area, "api");
    ASSERT_TRUE(other);

    CloneOutcome outcome;
    std::thread waiting([&] { outcome = clone(makeRepo("api", "backend", origin)); });
    const bool waits = waitsForLock(lockFile, other.get());
    // The other run finishes its clone, removes its lock file and lets go.
    fs::create_directories(area / "api");
    std::ofstream(area / "api" / "deles") << "x";
    fs::remove(lockFile);
    other.reset();
    waiting.join();
    ASSERT_TRUE(waits) << "the clone did not wait for the lock";
    EXPECT_EQ(outcome.status, CloneStatus::Skipped);
    EXPECT_FALSE(outcome.gitRan);
    EXPECT_EQ(gitStarts, 0);
    EXPECT_EQ(entries(area), std::vector<std::string>{"api"});
    EXPECT_EQ(entries(area / "api"), std::vector<std::string>{"deles"});
}

TEST_F(CloneStep, AWaitForAnotherRunsLockEndsWhenTheWorkIsGivenUp) {
    const fs::path area = fs::path(base) / "orvanta" / "backend";
    fs::create_directories(area);
    // Another run holds the lock of backend/api for as long as its clone takes.
    const fs::path lockFile = area / ".orvanta~api.lock";
    support::Fd other = lockAsAnotherRun(area, "api");
    ASSERT_TRUE(other);

    support::ChildOwner owner;
    CloneOutcome outcome;
    std::thread waiting([&] {
        support::ChildOwner::Scope scope(owner);
        outcome = clone(makeRepo("api", "backend", origin));
    });
    ASSERT_TRUE(waitsForLock(lockFile, other.get())) << "the clone did not reach the lock";
    // The user gives up (ctrl+c in the wizard): the wait ends though the lock is still held.
    owner.Stop();
    waiting.join();
    EXPECT_EQ(outcome.status, CloneStatus::Failed);
    EXPECT_EQ(gitStarts, 0);
    EXPECT_FALSE(fs::exists(area / "api"));
    // The other run's lock is untouched.
    EXPECT_TRUE(fs::exists(lockFile));
}

TEST_F(CloneStep, StalledHttpsTransfersEndUnlessTheUserSetTheirOwnLimit) {
    testkit::TempDir bin;
    // Answers what git itself would read as its limits for this clone.
    testkit::WriteScript(
        bin.path() / "git",
        "#!/bin/sh\nif [ \"$1\" != clone ]; then exec /usr/bin/git \"$@\"; fi\n"
        "echo \"limit=$(/usr/bin/git config http.lowSpeedLimit) "
        "time=$(/usr/bin/git config http.lowSpeedTime) mine=$(/usr/bin/git config orvanta.probe)\"\n"
        "exit 1\n");
    testkit::ScopedEnv env;
    env.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    for (const char* name : {"GIT_HTTP_LOW_SPEED_LIMIT", "GIT_HTTP_LOW_SPEED_TIME", "GIT_CONFIG_COUNT"})
        env.unset(name);
    struct Case {
        const char* what;
        std::string config;                                     // added to the user's configuration
        std::vector<std::pair<const char*, const char*>> vars;  // set in the environment
        std::string want;
    } cases[] = {
        {"nothing set", "", {}, "limit=1000 time=60 mine="},
        {"the user's own limit", "[http]\n\tlowSpeedLimit = 10\n", {}, "limit=10 time= mine="},
        {"the user's variable", "", {{"GIT_HTTP_LOW_SPEED_TIME", "5"}}, "limit= time= mine="},
        {"entries the user put in the environment stay",
         "",
         {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "orvanta.probe"}, {"GIT_CONFIG_VALUE_0", "sim"}},
         "limit=1000 time=60 mine=sim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(home.path() / ".gitconfig") << testkit::TestGitConfig << c.config;
        testkit::ScopedEnv vars;
        for (const auto& [k, v] : c.vars) vars.set(k, v);
        for (bool noTerminal : {true, false}) {
            auto outcome = CloneRepo(base, makeRepo("web", "frontend", "https://example.invalid/web.git"), {},
                                     {.noTerminal = noTerminal});
            EXPECT_EQ(outcome.output, c.want) << noTerminal;
        }
    }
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

/// What a clone run under a controlling terminal did: whether it ended by itself, its
/// outcome, and every byte that reached the terminal.
struct TerminalRun {
    bool finished = false;
    std::string status;  // "cloned", "skipped" or "failed"
    std::string output;
    std::string terminal;
};

using namespace std::chrono_literals;

/// Runs the clone step in a child process whose controlling terminal is a
/// pseudo-terminal held here, as a developer's shell would give it one, so that
/// anything git or ssh asks on the terminal shows up. Ends the child after
/// `timeout`, or as soon as `until` shows on the terminal.
/// `serve` runs on this thread between reads, for a peer that must not run threads
/// of its own here (see CloneNeedingAPassword).
TerminalRun cloneOnTerminal(const std::string& base, const Repo& repo, const CloneOptions& options,
                            std::chrono::milliseconds timeout, const std::string& until = "",
                            const std::function<void()>& serve = {}) {
    TerminalRun run;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty";
        return run;
    }
    int result[2];
    if (::pipe(result) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::close(master);
        ::close(result[0]);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        CloneOutcome outcome = CloneRepo(base, repo, {}, options);
        std::string out = outcome.status == CloneStatus::Cloned    ? "cloned\n"
                          : outcome.status == CloneStatus::Skipped ? "skipped\n"
                                                                   : "failed\n";
        out += outcome.output;
        [[maybe_unused]] ssize_t n = ::write(result[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(slave);
    ::close(result[1]);
    std::string reply;
    for (bool open = true; open;) {
        if (std::chrono::steady_clock::now() - start > timeout ||
            (!until.empty() && run.terminal.find(until) != std::string::npos))
            break;
        if (serve) serve();
        pollfd fds[2] = {{result[0], POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, 20) <= 0) continue;
        char buf[4096];
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) run.terminal.append(buf, static_cast<std::size_t>(n));
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(result[0], buf, sizeof buf);
            if (n > 0) reply.append(buf, static_cast<std::size_t>(n));
            open = n > 0;
            run.finished = n == 0;
        }
    }
    if (!run.finished) ::kill(child, SIGTERM);  // and our handler stops git with it
    ::waitpid(child, nullptr, 0);
    ::close(result[0]);
    ::close(master);
    auto eol = reply.find('\n');
    run.status = reply.substr(0, eol);
    if (eol != std::string::npos) run.output = reply.substr(eol + 1);
    return run;
}

/// A clone whose address asks for a password: the server answers 401 with a Basic
/// challenge, as GitHub does for a private repository over HTTPS. It answers from
/// the test's own thread: the clone runs in a forked child, and a server thread
/// could hold a lock (the sanitizer's allocator's) at the fork, which the child
/// would then wait on for good.
class CloneNeedingAPassword : public CloneStep {
protected:
    void SetUp() override {
        CloneStep::SetUp();
        // Nothing else may answer for git: no helper, no askpass program.
        for (const char* name :
             {"GIT_ASKPASS", "SSH_ASKPASS", "GIT_TERMINAL_PROMPT", "GIT_SSH_COMMAND", "GIT_SSH"})
            home.env().unset(name);
    }
    Repo repo() const { return makeRepo("privado", "backend", server.URL() + "/orvanta/privado.git"); }

    TerminalRun clone(bool noTerminal, const std::string& until = "") {
        return cloneOnTerminal(base, repo(), {.noTerminal = noTerminal}, 20s, until,
                               [this] { answerWaiting(); });
    }

    void answerWaiting() {
        for (int conn = -1; (conn = server.Accept(0ms)) >= 0; ::close(conn)) {
            std::string request;
            char buf[1024];
            pollfd p{conn, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 2000) > 0) {
                const ssize_t n = ::read(conn, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            const std::string_view reply =
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"GitHub\"\r\n"
                "Content-Type: text/plain\r\nContent-Length: 12\r\nConnection: close\r\n\r\nUnauthorized";
            [[maybe_unused]] const ssize_t n = ::write(conn, reply.data(), reply.size());
        }
    }

    testkit::Listener server;
};

TEST_F(CloneNeedingAPassword, WithoutTheTerminalItFailsAtOnceWithGitsWordsAndNothingOnTheTerminal) {
    TerminalRun run = clone(true);
    // Nobody answers: a clone that waited for an answer would never end by itself.
    ASSERT_TRUE(run.finished) << "the clone waited for an answer; terminal: " << run.terminal;
    EXPECT_EQ(run.status, "failed");
    EXPECT_NE(run.output.find("fatal: could not read Username for '" + server.URL() +
                              "': terminal prompts disabled"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.terminal, "");
}

TEST_F(CloneNeedingAPassword, WithTheTerminalGitAsksThereAsWhenRunByHand) {
    // The direct clone keeps git's prompts: the terminal gets the question.
    TerminalRun run = clone(false, "Username for");
    EXPECT_FALSE(run.finished);
    EXPECT_NE(run.terminal.find("Username for '" + server.URL() + "'"), std::string::npos) << run.terminal;
}

TEST_F(CloneStep, TerminalFreeSshRunsInBatchModeUnlessTheUserChoseTheSshCommand) {
    testkit::TempDir bin;
    const fs::path log = bin.path() / "ssh.log";
    // Answers as ssh does for an unknown host key when it cannot ask.
    testkit::WriteScript(bin.path() / "ssh", "#!/bin/sh\necho \"args=$* prompt=$GIT_TERMINAL_PROMPT\" >> '" +
                                                 log.string() +
                                                 "'\necho 'Host key verification failed.' >&2\nexit 255\n");
    home.env().set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    home.env().unset("GIT_SSH");
    home.env().unset("GIT_TERMINAL_PROMPT");

    struct Case {
        const char* name;
        bool noTerminal;
        const char* sshCommandEnv;     // GIT_SSH_COMMAND, when set
        const char* sshCommandConfig;  // core.sshCommand, when set
        const char* want;
        const char* notWanted;
    } cases[] = {
        {"terminal-free", true, nullptr, nullptr,
         "args=-o BatchMode=yes -o ConnectTimeout=20 -o ServerAliveInterval=15 -o ServerAliveCountMax=3 ",
         nullptr},
        {"terminal-free, prompts off", true, nullptr, nullptr, "prompt=0", nullptr},
        {"the user's GIT_SSH_COMMAND", true, "ssh -p 2222", nullptr, "args=-p 2222 ", "BatchMode"},
        {"the user's core.sshCommand", true, nullptr, "ssh -i chave", "args=-i chave ", "BatchMode"},
        {"with the terminal, as by hand", false, nullptr, nullptr, "prompt=\n", "BatchMode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        if (c.sshCommandEnv)
            home.env().set("GIT_SSH_COMMAND", c.sshCommandEnv);
        else
            home.env().unset("GIT_SSH_COMMAND");
        std::ofstream(home.path() / ".gitconfig")
            << testkit::TestGitConfig
            << (c.sshCommandConfig ? std::string("[core]\n\tsshCommand = ") + c.sshCommandConfig + "\n" : "");
        auto outcome = CloneRepo(base, makeRepo("via-ssh", "libs", "", "git@github.com:orvanta/via-ssh.git"),
                                 {}, {.noTerminal = c.noTerminal});
        ASSERT_EQ(outcome.status, CloneStatus::Failed);
        EXPECT_NE(outcome.output.find(
                      "Host key verification failed.\nfatal: Could not read from remote repository."),
                  std::string::npos)
            << outcome.output;
        std::ifstream f(log);
        std::string seen((std::istreambuf_iterator<char>(f)), {});
        EXPECT_NE(seen.find(c.want), std::string::npos) << seen;
        if (c.notWanted) {
            EXPECT_EQ(seen.find(c.notWanted), std::string::npos) << seen;
        }
    }
}

TEST_F(CloneStep, TerminalFreeSshCannotOpenTheTerminalToAsk) {
    testkit::TempDir bin;
    const fs::path log = bin.path() / "ssh.log";
    // Where ssh would ask for a host key or a password: the controlling terminal.
    testkit::WriteScript(
        bin.path() / "ssh",
        "#!/bin/sh\nif (exec 3</dev/tty) 2>/dev/null; then echo tty=yes; else echo tty=no; fi >> '" +
            log.string() + "'\necho 'Host key verification failed.' >&2\nexit 255\n");
    home.env().set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    for (bool noTerminal : {true, false}) {
        SCOPED_TRACE(noTerminal ? "terminal-free" : "with the terminal");
        fs::remove(log);
        TerminalRun run =
            cloneOnTerminal(base, makeRepo("via-ssh", "libs", "", "git@github.com:orvanta/via-ssh.git"),
                            {.noTerminal = noTerminal}, 20s);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, "failed");
        std::ifstream f(log);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}),
                  noTerminal ? "tty=no\n" : "tty=yes\n");
    }
}

TEST_F(CloneStep, ASignalThatEndsTheProgramStopsGitAndWhatItStarted) {
    for (bool noTerminal : {true, false}) {
        SCOPED_TRACE(noTerminal ? "terminal-free" : "direct");
        testkit::TempDir bin;
        // A git that hangs in the clone, with a child of its own, and answers the
        // configuration query at once.
        testkit::WriteScript(
            bin.path() / "git",
            testkit::SleeperScript(bin.path(), false, "case \"$*\" in *config*) exit 1;; esac\n"));
        home.env().set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
        pid_t us = ::fork();
        ASSERT_GE(us, 0);
        if (us == 0) {
            ::setsid();  // no terminal to share
            CloneRepo(base, makeRepo("lento", "backend", origin), {}, {.noTerminal = noTerminal});
            ::_exit(0);
        }
        pid_t git = testkit::ReadPid(bin.path() / "self.pid");
        pid_t left = testkit::ReadPid(bin.path() / "child.pid");
        ASSERT_GT(git, 0);
        ASSERT_GT(left, 0);
        ::kill(us, SIGINT);
        int status = 0;
        ASSERT_EQ(::waitpid(us, &status, 0), us);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_TRUE(testkit::WaitGone(git));
        EXPECT_TRUE(testkit::WaitGone(left));
        for (pid_t p : {git, left})
            if (testkit::Running(p)) ::kill(p, SIGKILL);
    }
}

TEST_F(CloneStep, NoGitOutlivesTheRunThatStartedItNorLosesItsSiblingToTheNextRun) {
    const std::string path = std::getenv("PATH");
    const fs::path area = fs::path(base) / "orvanta" / "backend";
    const struct {
        const char* name;
        bool terminal;  // git shares it, in the run's own process group
        int sig;
    } cases[] = {
        {"killed, without a terminal", false, SIGKILL},
        {"killed, sharing the terminal", true, SIGKILL},
        {"terminated, sharing the terminal", true, SIGTERM},
        {"hung up, without a terminal", false, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base);
        testkit::TempDir bin;
        // A git that starts writing its clone, with a helper of its own, and hangs.
        testkit::WriteScript(bin.path() / "git",
                             testkit::SleeperScript(bin.path(), false,
                                                    "case \"$*\" in *config*) exit 1;; esac\n"
                                                    "for a; do dest=$a; done\nmkdir -p \"$dest/.git\"\n"));
        home.env().set("PATH", bin.path().string() + ":" + path);
        const auto clone = [&] {
            CloneRepo(base, makeRepo("lento", "backend", origin));
            ::_exit(0);
        };
        // With a terminal, the run is started as from a shell: the session's leader
        // (whose end would hang up the whole group) stays until the checks are done,
        // and reports how the run ended.
        int terminal = -1;
        const fs::path ended = bin.path() / "ended";
        pid_t leader = c.terminal ? ::forkpty(&terminal, nullptr, nullptr, nullptr) : 0;
        ASSERT_GE(leader, 0);
        if (c.terminal && leader == 0) {
            const pid_t run = ::fork();
            if (run == 0) clone();
            std::ofstream(bin.path() / "run.pid") << run;
            int st = 0;
            ::waitpid(run, &st, 0);
            std::ofstream(ended.string() + ".tmp") << st;
            fs::rename(ended.string() + ".tmp", ended);
            char b;
            while (::read(STDIN_FILENO, &b, 1) > 0) {
            }
            ::_exit(0);
        }
        pid_t us = c.terminal ? testkit::ReadPid(bin.path() / "run.pid") : ::fork();
        if (!c.terminal && us == 0) {
            ::setsid();
            clone();
        }
        ASSERT_GT(us, 0);
        home.env().set("PATH", path);
        const pid_t git = testkit::ReadPid(bin.path() / "self.pid");
        const pid_t helper = testkit::ReadPid(bin.path() / "child.pid");
        ASSERT_GT(git, 0);
        ASSERT_GT(helper, 0);
        ::kill(us, c.sig);
        int status = 0;
        if (c.terminal) {
            status = testkit::ReadPid(ended);
        } else {
            ASSERT_EQ(::waitpid(us, &status, 0), us);
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        // A signal that can be caught leaves no lock file behind (SIGKILL's is taken over).
        if (c.sig != SIGKILL) {
            EXPECT_FALSE(fs::exists(area / ".orvanta~lento.lock"));
        }

        // The next run takes the destination only once that git and its helper have
        // ended, and then clones it whole.
        // A process lets go of its files (the lock among them) a moment before it
        // shows as a zombie: one whose files are gone counts as ended.
        const auto holdsFiles = [](pid_t p) {
            std::error_code ec;
            const fs::directory_iterator fds("/proc/" + std::to_string(p) + "/fd", ec);
            return testkit::Running(p) && !ec && fds != fs::directory_iterator();
        };
        bool endedFirst = false;
        auto outcome = CloneRepo(base, makeRepo("lento", "backend", origin),
                                 [&] { endedFirst = !holdsFiles(git) && !holdsFiles(helper); });
        EXPECT_EQ(outcome.status, CloneStatus::Cloned) << outcome.output;
        EXPECT_TRUE(endedFirst) << "the next run started while the killed run's git lived";
        EXPECT_TRUE(testkit::WaitGone(git));
        EXPECT_TRUE(testkit::WaitGone(helper));
        for (pid_t p : {git, helper})
            if (testkit::Running(p)) ::kill(p, SIGKILL);
        if (terminal >= 0) {
            ::close(terminal);
            ::waitpid(leader, nullptr, 0);
        }
    }
}

}  // namespace
}  // namespace orvanta::workspace
