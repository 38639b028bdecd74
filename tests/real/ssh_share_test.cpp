// One SSH connection per run: the clones of a run share the first one's
// connection (ssh's ControlMaster), counted in sshd's own log, and nothing of it
// is left once the run is over.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "real/real_fixture.hpp"
#include "workspace/ssh_share.hpp"

namespace orvanta::real {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testkit::FakeGitHub;

/// The connections a server accepted since `from` (a size of its log).
int connectionsSince(const testkit::Sshd& sshd, std::size_t from) {
    const std::string log = testkit::ReadFile(sshd.LogPath());
    int n = 0;
    for (std::size_t at = log.find("Accepted publickey", from); at != std::string::npos;
         at = log.find("Accepted publickey", at + 1))
        ++n;
    return n;
}

std::size_t logSize(const testkit::Sshd& sshd) {
    return testkit::ReadFile(sshd.LogPath()).size();
}

/// The processes whose command line names `text` (an ssh master shows its socket's
/// path there, as it does in its arguments).
std::vector<std::string> processesNaming(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = testkit::ReadFile(entry.path() / "cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(text) != std::string::npos) found.push_back(name.append(": ").append(cmdline));
    }
    return found;
}

/// Nothing of the run's sharing is left below `runtime`: no ssh naming it and
/// nothing in it. A master that was told to end may take a moment to go; far
/// less than the time it would stay up idle on its own.
void expectNothingLeft(const fs::path& runtime) {
    std::vector<std::string> left = processesNaming(runtime.string());
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
         !left.empty() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = processesNaming(runtime.string());
    }
    EXPECT_THAT(left, testing::IsEmpty());
    EXPECT_TRUE(fs::is_empty(runtime)) << fs::directory_iterator(runtime)->path();
}

class SshShare : public RealTest {
protected:
    void SetUp() override {
        RealTest::SetUp();
        ASSERT_NO_THROW(sshd = &servers.Ssh());
        for (const std::string name : {"conta-api", "frete-api", "busca-api", "fatura-api"}) {
            fs::path repo;
            ASSERT_NO_THROW(repo = servers.Repo("share/" + name + ".git"));
            repos.push_back({.name = name, .sshURL = sshd->URL(repo)});
        }
        sshd->ConfigureClient(home, sshd->KnownHostsLine());
        runtime = home.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        home.env().set("XDG_RUNTIME_DIR", runtime.string());
    }

    /// `repos clone --all` of the four repositories, with `jobs` clones at once.
    testkit::RunOutput cloneAll(int jobs) {
        ServePages(gh, "/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});
        home.env().set("ORVANTA_CLONE_JOBS", std::to_string(jobs));
        return runDirect({"repos", "clone", "--all"});
    }

    const testkit::Sshd* sshd = nullptr;
    std::vector<testkit::RepoSpec> repos;
    fs::path runtime;
};

TEST_F(SshShare, DirectModeOpensOneConnectionWithOneAndFourJobs) {
    for (int jobs : {1, 4}) {
        fs::remove_all(base);
        const std::size_t from = logSize(*sshd);
        auto r = cloneAll(jobs);
        EXPECT_EQ(r.status, 0) << jobs << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr("  ✓ 4 clonado(s)\n")) << jobs << ": " << r.out;
        for (const auto& repo : repos) EXPECT_TRUE(cloned("backend", repo.name)) << jobs << ": " << repo.name;
        EXPECT_EQ(connectionsSince(*sshd, from), 1) << jobs << " job(s)";
        expectNothingLeft(runtime);
    }
}

TEST_F(SshShare, TheWizardOpensOneConnectionAndLeavesNothingAfterCtrlC) {
    serveTeam(repos);
    std::size_t from = logSize(*sshd);
    auto s = startWizardCloning(repos.size());
    finishWizard(*s, 4);
    EXPECT_EQ(connectionsSince(*sshd, from), 1);
    expectNothingLeft(runtime);

    // Again, left with ctrl+c while the second clone runs: its git (a wrapper that
    // waits) is stopped, and the first clone's connection, still up, ends with the
    // run rather than when it has been idle long enough.
    fs::remove_all(base);
    const fs::path bin = home.path() / "slow-bin";
    const fs::path started = home.path() / "slow-started";
    fs::create_directories(bin);
    testkit::WriteScript(bin / "git", "#!/bin/sh\ncase \"$*\" in *frete-api*) : >'" + started.string() +
                                          "'; sleep 60;; esac\nexec /usr/bin/git \"$@\"\n");
    home.env().set("PATH", bin.string() + ":" + std::getenv("PATH"));
    from = logSize(*sshd);
    s = startWizardCloning(repos.size());
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !fs::exists(started) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started)) << s->Text();
    EXPECT_EQ(processesNaming(runtime.string()).size(), 1u) << "the first clone's connection is up";
    s->Key("ctrl+c");
    EXPECT_EQ(s->WaitExit(std::chrono::seconds(10)), 0) << s->Text();
    EXPECT_EQ(connectionsSince(*sshd, from), 1);
    expectNothingLeft(runtime);
}

TEST_F(SshShare, ASignalEndsTheConnectionWithTheRunAndSigkillLeavesItToItsIdleEnd) {
    // The second clone's git (a wrapper) waits; the first clone's connection is up
    // and idle when the run is ended. A signal the run handles ends it with the run,
    // well before its idle end; after SIGKILL nobody is left to end it, so it ends
    // itself once idle for its few seconds.
    const fs::path bin = home.path() / "slow-bin";
    const fs::path started = home.path() / "slow-started";
    fs::create_directories(bin);
    testkit::WriteScript(bin / "git", "#!/bin/sh\ncase \"$*\" in *frete-api*) echo $$ >'" + started.string() +
                                          ".tmp'; mv '" + started.string() + ".tmp' '" + started.string() +
                                          "'; exec sleep 60;; esac\nexec /usr/bin/git \"$@\"\n");
    home.env().set("PATH", bin.string() + ":" + std::getenv("PATH"));
    ServePages(gh, "/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});
    for (int sig : {SIGTERM, SIGHUP, SIGKILL}) {
        fs::remove_all(base);
        fs::remove(started);
        auto cli = testkit::CliAsStranger({"repos", "clone", "--all"});
        testkit::PtySession s(
            testkit::PtySpec{.program = std::move(cli.program), .args = std::move(cli.args)});
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !fs::exists(started) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(started)) << s.Text();
        ASSERT_EQ(processesNaming(runtime.string()).size(), 1u) << "the first clone's connection is up";
        s.Signal(sig);
        s.WaitExit(std::chrono::seconds(10));
        if (sig == SIGKILL) ::kill(std::stoi(testkit::ReadFile(started)), SIGKILL);
        const auto limit =
            std::chrono::steady_clock::now() +
            (sig == SIGKILL ? std::chrono::milliseconds(workspace::SshShareIdleSeconds * 1000 + 3000)
                            : std::chrono::milliseconds(500));
        while (!processesNaming(runtime.string()).empty() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_THAT(processesNaming(runtime.string()), testing::IsEmpty()) << sig;
        for (const auto& entry : fs::recursive_directory_iterator(runtime))
            EXPECT_FALSE(entry.is_socket()) << sig << ": " << entry.path();
    }
}

TEST_F(SshShare, TheUsersOwnSshCommandOrSharingIsLeftAlone) {
    // Their own command: every clone connects as it says.
    home.env().set("GIT_SSH_COMMAND", "ssh");
    std::size_t from = logSize(*sshd);
    auto r = cloneAll(1);
    EXPECT_THAT(r.out, HasSubstr("  ✓ 4 clonado(s)\n")) << r.out << r.err;
    EXPECT_EQ(connectionsSince(*sshd, from), 4);
    EXPECT_TRUE(fs::is_empty(runtime));
    home.env().unset("GIT_SSH_COMMAND");

    // Their own sharing: their master serves the clones and outlives the run, as
    // they configured it; the run makes none of its own.
    fs::remove_all(base);
    const fs::path socket = home.path() / "cm";
    std::ofstream(home.path() / ".ssh" / "config", std::ios::app)
        << "  ControlMaster auto\n  ControlPath " << socket.string() << "\n  ControlPersist 60\n";
    from = logSize(*sshd);
    r = cloneAll(4);
    EXPECT_THAT(r.out, HasSubstr("  ✓ 4 clonado(s)\n")) << r.out << r.err;
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_TRUE(fs::is_empty(runtime));
    // Theirs, not ours, to end: the test ends it.
    testkit::RunSpec exit;
    exit.args = {"-F", "/dev/null", "-o", "ControlPath=" + socket.string(), "-O", "exit", "x"};
    testkit::Run("/usr/bin/ssh", exit);
    EXPECT_GE(connectionsSince(*sshd, from), 1);
}

TEST_F(SshShare, AServerThatRefusesSharedSessionsStillGetsEveryClone) {
    // One session per connection at a time: the sessions sent through a busy
    // shared connection are refused, and ssh connects on its own instead.
    std::unique_ptr<testkit::Sshd> strict;
    testkit::TempDir dir;
    ASSERT_NO_THROW(strict = std::make_unique<testkit::Sshd>(dir.path(), "MaxSessions 1\n"));
    strict->ConfigureClient(home, strict->KnownHostsLine());
    for (auto& repo : repos) repo.sshURL = strict->URL(servers.Repo("share/" + repo.name + ".git"));
    auto r = cloneAll(4);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  ✓ 4 clonado(s)\n")) << r.out;
    EXPECT_THAT(r.out, testing::Not(HasSubstr("com erro"))) << r.out;
    // The case was met: sessions were refused, and their clones connected anew.
    EXPECT_THAT(testkit::ReadFile(strict->LogPath()), HasSubstr("no more sessions"));
    EXPECT_GT(connectionsSince(*strict, 0), 1);
    expectNothingLeft(runtime);
}

}  // namespace
}  // namespace orvanta::real
