// The built binary against a hostile world: answers that never end or inflate
// without end, a listing without a last page, proxies in the environment, programs
// planted in the current folder, a full disk under standard output, a crash.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/fake_github.hpp"
#include "testkit/listener.hpp"
#include "testkit/testkit.hpp"

extern char** environ;

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testkit::FakeGitHub;
using testkit::FakeResponse;

/// The largest resident size, in MiB, that any child of this test reached so far.
/// A child started by posix_spawn also counts this process's own peak (it shares
/// its memory until exec), so this is an upper bound; the hostile answers are
/// produced as they are sent to keep that peak low.
long childPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024;
}

/// The built binary signed in at a fake GitHub, as in the listing tests.
class HostileCli : public testing::Test {
protected:
    void SetUp() override { testkit::SignInAt(home, gh, "tok-hostile"); }

    testkit::TempHome home;
    FakeGitHub gh;
};

TEST_F(HostileCli, AnswersWithoutEndStopAtALimitInBoundedMemoryAndTime) {
    // Each answer inflates to a gigabyte or more: a client that keeps what it gets
    // cannot stay under the memory bound below, nor finish the endless listing.
    const std::string blanks(64 << 10, ' ');
    const std::string tooBig = "o corpo passa do limite de 32 MiB";
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string want;
    };
    const Case cases[] = {
        {"a body far longer than any page",
         [&] {
             gh.Route("/orgs/orvanta/repos",
                      [&](const auto&) { return FakeResponse{.body = blanks, .repeat = 16384}; });
         },
         tooBig},
        {"a gzip bomb",
         [&] {
             gh.Route("/orgs/orvanta/repos", [&](const auto&) {
                 return FakeResponse{.body = blanks, .gzip = true, .repeat = 16384};
             });
         },
         tooBig},
        {"an error answer of a gigabyte",
         [&] {
             gh.Route("/orgs/orvanta/repos", [&](const auto&) {
                 return FakeResponse{.status = 500, .body = std::string(64 << 10, 'x'), .repeat = 16384};
             });
         },
         tooBig},
        {"every page names a next one", [&] { gh.EndlessPages("/orgs/orvanta/repos", "[]"); },
         "a listagem passa do limite de 10000 páginas sem chegar à última"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        // Ten thousand pages take a few seconds, many more under the sanitizers on a
        // loaded machine; a walk without a limit never ends.
        testkit::RunSpec job;
        job.args = {"repos", "list"};
        job.env = {{"NO_COLOR", "1"}};
        job.timeout = 90s;
        auto r = testkit::RunCli(job);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err,
                    testing::StartsWith(
                        "Error: erro ao listar repos: erro ao listar repositórios da org \"orvanta\": "));
        EXPECT_THAT(r.err, HasSubstr(c.want));
        EXPECT_LT(r.err.size(), 2000u);  // the error and the usage, nothing of the answer
    }
    // Far above what the program needs (the sanitizers' quarantine included), far
    // below the gigabyte a client that keeps what it is sent would hold.
    EXPECT_LT(childPeakMiB(), 512);
}

TEST_F(HostileCli, LongErrorMessageIsCutBeforeItIsShown) {
    gh.Json("/user", FakeGitHub::ErrorBody("Bad credentials " + std::string(1 << 20, 'x')), 401);
    auto r = testkit::RunSignedIn({"auth", "check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("401 Bad credentials xxx"));
    EXPECT_THAT(r.err, HasSubstr("x… []"));
    EXPECT_LT(r.out.size() + r.err.size(), 4000u);
}

/// A TCP listener on 127.0.0.1 standing in for a proxy: it records the first line
/// of every connection and closes it.
class ProxyCatcher {
public:
    ProxyCatcher() {
        thread_ = std::thread([this] { serve(); });
    }
    ~ProxyCatcher() {
        stop_ = true;
        thread_.join();
    }
    ProxyCatcher(const ProxyCatcher&) = delete;
    ProxyCatcher& operator=(const ProxyCatcher&) = delete;

    std::string URL() const { return listener_.URL(); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    void serve() {
        while (!stop_) {
            const int conn = listener_.Accept(std::chrono::milliseconds(50));
            if (conn < 0) continue;
            std::string line;
            char c = 0;
            pollfd q{conn, POLLIN, 0};
            while (line.size() < 4096 && ::poll(&q, 1, 2000) > 0 && ::read(conn, &c, 1) == 1 && c != '\r')
                line += c;
            // Kept before the connection closes: the closing is what lets the
            // program end and the test look at the lines.
            {
                std::lock_guard lock(mu_);
                lines_.push_back(line);
            }
            ::close(conn);
        }
    }

    testkit::Listener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

TEST_F(HostileCli, PlainHttpNeverGoesThroughAProxyAndHttpsStillDoes) {
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "svc-api"}})});
    ProxyCatcher proxy;
    testkit::RunSpec job;
    job.args = {"repos", "list"};
    job.timeout = 20s;
    job.env = {{"NO_COLOR", "1"}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}};
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        job.env[name] = proxy.URL();

    auto r = testkit::RunCli(job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("svc-api"));
    EXPECT_EQ(gh.Requests().size(), 1u);
    EXPECT_THAT(proxy.lines(), testing::IsEmpty());

    // Over https the proxy only relays the encrypted stream: it is still used.
    job.env["GITHUB_API_URL"] = "https://ghe.example.invalid/api/v3/";
    r = testkit::RunCli(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(proxy.lines(), testing::ElementsAre(testing::StartsWith("CONNECT ghe.example.invalid:443 ")));
}

TEST(HostilePath, DoctorNeverRunsAToolFromTheCurrentFolder) {
    testkit::TempDir work;
    testkit::TempDir home;
    fs::create_directories(work.path() / "bin");
    for (const fs::path& planted : {work.path() / "git", work.path() / "bin" / "git"})
        testkit::WriteScript(planted, "#!/bin/sh\ntouch \"$0.ran\"\necho 'git version 9.9.9'\n");
    for (const char* path : {":", ".", "bin", ":bin:."}) {
        SCOPED_TRACE(path);
        testkit::RunSpec job;
        job.args = {"doctor"};
        job.env = {{"PATH", path}, {"HOME", home.path().string()}, {"NO_COLOR", "1"}};
        job.cwd = work.path();
        job.timeout = 20s;
        auto r = testkit::RunCli(job);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.out, HasSubstr("  ✗ Git          não encontrado\n"));
        EXPECT_FALSE(fs::exists(work.path() / "git.ran"));
        EXPECT_FALSE(fs::exists(work.path() / "bin" / "git.ran"));
    }
}

/// Runs the binary through sh, so that a stream can be sent where the shell sends it.
testkit::RunOutput runRedirected(const std::string& redirect, std::vector<std::string> args,
                                 std::string input = "") {
    testkit::RunSpec job;
    job.args = {"-c", "exec \"$0\" \"$@\" " + redirect, testkit::CliPath()};
    job.args.insert(job.args.end(), args.begin(), args.end());
    job.input = std::move(input);
    job.env = {{"NO_COLOR", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    job.timeout = 20s;
    return testkit::Run("/bin/sh", job);
}

TEST(HostileOutput, AReportThatCannotBeWrittenFailsTheCommand) {
    testkit::TempHome home;
    const std::string full = "Error: não foi possível escrever na saída padrão: no space left on device\n";
    struct Case {
        std::vector<std::string> args;
        std::string redirect;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"version"}, ">/dev/full", 1, full},
        {{"completion", "bash"}, ">/dev/full", 1, full},  // longer than one buffer
        {{"help"}, ">/dev/full", 1, full},
        // Below the temporary HOME: the default base comes from the user database.
        {{"workspace", "--base-path", (home.path() / "ws").string()}, ">/dev/full", 1, full},
        // Nothing goes to standard error: nothing to fail.
        {{"version"}, "2>/dev/full", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.redirect);
        auto r = runRedirected(c.redirect, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    // The fallback-file note goes to standard error: its loss fails the command too.
    auto r = runRedirected("2>/dev/full", {"auth", "set"}, "ghp_full\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("✓ Token configurado com sucesso"));
}

TEST(HostileCrash, ACrashWritesNoCoreFile) {
    testkit::TempHome home;
    testkit::TempDir cwd;
    // Allow this test's children a core file, as a developer's shell may.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
    rlimit allow = saved;
    allow.rlim_cur = saved.rlim_max == RLIM_INFINITY ? rlim_t{256} << 20 : saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &allow), 0);

    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.path().c_str());
    const std::string cli = testkit::CliPath();
    std::vector<char*> argv{const_cast<char*>(cli.c_str()), const_cast<char*>("auth"),
                            const_cast<char*>("set"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    setrlimit(RLIMIT_CORE, &saved);
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // At the prompt, the token being read: the moment a crash would hurt.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen.find("Token: ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        char buf[4096];
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
    }
    EXPECT_THAT(seen, HasSubstr("Token: "));
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    const std::string table{std::istreambuf_iterator<char>(limits), std::istreambuf_iterator<char>()};
    ::kill(pid, SIGQUIT);  // its default action dumps core
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in[1]);
    ::close(out[0]);

    EXPECT_THAT(table, testing::ContainsRegex("Max core file size +0 +0 "));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(status));
    for (const auto& entry : fs::directory_iterator(cwd.path()))
        ADD_FAILURE() << "left behind: " << entry.path().filename();
}

}  // namespace
}  // namespace orvanta
