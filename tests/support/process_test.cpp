#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <pty.h>

#include "support/process.hpp"
#include "support/signals.hpp"
#include "testkit/children.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::WriteScript;

/// A PATH of the test's own: two folders, searched in order.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(first());
        fs::create_directories(second());
        env.set("PATH", first().string() + ":" + second().string());
    }
    fs::path first() const { return dir.path() / "bin1"; }
    fs::path second() const { return dir.path() / "bin2"; }

    TempDir dir;
    ScopedEnv env;
};

TEST_F(ProcessTest, RunTable) {
    WriteScript(first() / "merged", "#!/bin/sh\necho out; echo err >&2; echo out2\n");
    WriteScript(first() / "fails", "#!/bin/sh\necho 'fatal: nope' >&2\nexit 2\n");
    WriteScript(first() / "args", "#!/bin/sh\nprintf '%s|' \"$@\"\n");
    WriteScript(first() / "stdin", "#!/bin/sh\nif read x; then echo \"got $x\"; else echo eof; fi\n");
    WriteScript(first() / "killed", "#!/bin/sh\necho before\nkill -9 $$\n");
    WriteScript(first() / "env", "#!/bin/sh\necho \"$ORVANTA_PROBE\"\n");
    WriteScript(dir.path() / "elsewhere", "#!/bin/sh\necho by path\n");
    {
        std::ofstream f(first() / "noshebang");
        f << "echo hi\n";
    }
    fs::permissions(first() / "noshebang", fs::perms::owner_all);
    env.set("ORVANTA_PROBE", "herdado");

    struct Case {
        std::string name;
        std::string program;
        std::vector<std::string> args;
        std::string output;
        std::string error;  // empty: success
    } cases[] = {
        {"stdout and stderr in one buffer, in order", "merged", {}, "out\nerr\nout2\n", ""},
        {"non-zero exit keeps the output", "fails", {}, "fatal: nope\n", "exit status 2"},
        {"arguments reach the program verbatim, no shell",
         "args",
         {"a b", "$(id)", ";", ""},
         "a b|$(id)|;||",
         ""},
        {"standard input is empty", "stdin", {}, "eof\n", ""},
        {"a signal", "killed", {}, "before\n", "signal: killed"},
        {"environment inherited", "env", {}, "herdado\n", ""},
        {"not on PATH", "git", {}, "", "exec: \"git\": executável não encontrado no PATH"},
        {"empty name", "", {}, "", "exec: \"\": executável não encontrado no PATH"},
        {"a name with a slash is the path itself", (dir.path() / "elsewhere").string(), {}, "by path\n", ""},
        {"a missing path",
         (dir.path() / "gone").string(),
         {},
         "",
         "exec: \"" + (dir.path() / "gone").string() + "\": no such file or directory"},
        {"a file the kernel cannot run",
         "noshebang",
         {},
         "",
         "exec: \"" + (first() / "noshebang").string() + "\": exec format error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = RunProcess(c.program, c.args);
        EXPECT_EQ(r.output, c.output);
        if (c.error.empty()) {
            EXPECT_TRUE(r.status.has_value()) << r.status.error().Message();
        } else {
            ASSERT_FALSE(r.status.has_value());
            EXPECT_EQ(r.status.error().Message(), c.error);
        }
    }
}

TEST_F(ProcessTest, LookPathTakesTheFirstExecutableRegularFile) {
    // Not executable, and a folder of the same name: both passed over.
    {
        std::ofstream f(first() / "tool");
        f << "#!/bin/sh\n";
    }
    fs::permissions(first() / "tool", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(first() / "dirtool");
    WriteScript(second() / "tool", "#!/bin/sh\necho second\n");
    WriteScript(second() / "dirtool", "#!/bin/sh\n");
    EXPECT_EQ(LookPath("tool").value(), (second() / "tool").string());
    EXPECT_EQ(LookPath("dirtool").value(), (second() / "dirtool").string());
    EXPECT_EQ(RunProcess("tool", {}).output, "second\n");

    // Earlier folders win over later ones.
    WriteScript(first() / "both", "#!/bin/sh\n");
    WriteScript(second() / "both", "#!/bin/sh\n");
    EXPECT_EQ(LookPath("both").value(), (first() / "both").string());

    // A path to a non-executable file is refused rather than run.
    auto r = LookPath((first() / "tool").string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "exec: \"" + (first() / "tool").string() + "\": permission denied");
}

TEST_F(ProcessTest, EmptyAndRelativePathElementsAreSkipped) {
    // A program of that name in the current folder and in a relative "bin": neither
    // may be found through PATH, however PATH names them.
    fs::create_directories(dir.path() / "bin");
    WriteScript(dir.path() / "here", "#!/bin/sh\necho planted\n");
    WriteScript(dir.path() / "bin" / "here", "#!/bin/sh\necho planted\n");
    const std::string old = fs::current_path();
    fs::current_path(dir.path());
    for (const std::string& path :
         {":" + first().string(), first().string() + "::" + second().string(), first().string() + ":",
          ".:" + first().string(), "bin:" + first().string(), std::string("./bin"), std::string()}) {
        env.set("PATH", path);
        auto found = LookPath("here");
        EXPECT_FALSE(found.has_value()) << path << " -> " << found.value_or("");
        ProcessResult r = RunProcess("here", {});
        EXPECT_EQ(r.output, "") << path;
        EXPECT_FALSE(r.status.has_value()) << path;
    }
    // Skipping a relative element is not giving up: the absolute ones after it count.
    WriteScript(second() / "here", "#!/bin/sh\necho real\n");
    env.set("PATH", ".:bin:" + second().string());
    EXPECT_EQ(LookPath("here").value_or(""), (second() / "here").string());
    EXPECT_EQ(RunProcess("here", {}).output, "real\n");
    fs::current_path(old);
}

TEST_F(ProcessTest, TimeoutKillsTheProgramAndWhatItStarted) {
    fs::path pidFile = dir.path() / "grandchild.pid";
    WriteScript(first() / "sleeper", "#!/bin/sh\n/bin/sleep 30 &\necho $! > '" + pidFile.string() +
                                         "'\necho started\n/bin/sleep 30\n");
    // The bound only has to leave the script time to start its sleeps.
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = RunProcess("sleeper", {}, {.timeout = 1s});
    // Never before its time: the deadline is kept on the monotonic clock.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(r.output, "started\n");
    ASSERT_FALSE(r.status.has_value());
    EXPECT_TRUE(Is(r.status.error(), ErrTimedOut));
    EXPECT_EQ(r.status.error().Message(),
              "o programa \"" + (first() / "sleeper").string() + "\" não terminou em 1s e foi encerrado");

    // The background sleep shared the process group and died with it.
    pid_t grandchild = testkit::ReadPid(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testkit::WaitGone(grandchild));
}

TEST_F(ProcessTest, TimeoutHoldsForAProgramThatClosesItsOutputEarly) {
    WriteScript(first() / "quiet", "#!/bin/sh\nexec >/dev/null 2>&1\nexec /bin/sleep 30\n");
    // Its sleep would end in success: only the timeout makes this a failure.
    ProcessResult r = RunProcess("quiet", {}, {.timeout = 300ms});
    ASSERT_FALSE(r.status.has_value());
    EXPECT_TRUE(Is(r.status.error(), ErrTimedOut)) << r.status.error().Message();
}

TEST_F(ProcessTest, FinishedProgramIsNotWaitedForThroughWhatItLeftRunning) {
    // The backgrounded subshell keeps the output pipe open well after the script ends.
    fs::path pidFile = dir.path() / "left.pid";
    WriteScript(first() / "daemonish",
                "#!/bin/sh\n(/bin/sleep 120) &\necho $! > '" + pidFile.string() + "'\necho done\nexit 3\n");
    ProcessResult r = RunProcess("daemonish", {});
    // Returned while what it left still holds the pipe.
    pid_t left = testkit::ReadPid(pidFile);
    EXPECT_TRUE(testkit::Running(left));
    if (left > 0) ::kill(left, SIGKILL);
    EXPECT_EQ(r.output, "done\n");
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().Message(), "exit status 3");
}

TEST_F(ProcessTest, ChildGetsOnlyTheStandardDescriptors) {
    // As a library might: a descriptor opened without close-on-exec.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    WriteScript(first() / "probe",
                "#!/bin/sh\n[ -e /proc/$$/fd/" + std::to_string(leaky) + " ] && echo leaked || echo clean\n");
    ProcessResult r = RunProcess("probe", {});
    ::close(leaky);
    EXPECT_EQ(r.output, "clean\n");
}

TEST_F(ProcessTest, OutputKeptIsBoundedAndTheRestIsReadAndDropped) {
    WriteScript(first() / "flood",
                "#!/bin/sh\necho 'git version 2.43.0'\n/usr/bin/head -c 50000000 /dev/zero\necho fim\n");
    // Held up by a full pipe it would never end; the timeout turns that into a failure.
    ProcessResult r = RunProcess("flood", {}, {.timeout = 120s, .maxOutput = 4096});
    EXPECT_TRUE(r.status.has_value()) << r.status.error().Message();
    EXPECT_EQ(r.output.size(), 4096u);
    EXPECT_TRUE(r.output.starts_with("git version 2.43.0\n")) << r.output.substr(0, 40);
    EXPECT_EQ(r.dropped, 19u + 50000000u + 4u - 4096u);
}

TEST_F(ProcessTest, TailKeptIsTheLastBytesWhateverTheAmountWritten) {
    // The reason a program gives comes last: "fim" must survive any flood before it.
    WriteScript(first() / "flood", "#!/bin/sh\necho inicio\n/usr/bin/head -c \"$1\" /dev/zero\necho fim\n");
    struct Case {
        std::size_t written;  // zeros between the two lines
        std::size_t kept, dropped;
    } cases[] = {
        {0, 11, 0},                              // all of it fits
        {4096 - 11, 4096, 0},                    // exactly the limit
        {4096 - 10, 4096, 1},                    // one byte over
        {50000000, 4096, 50000000 + 11 - 4096},  // many times the pipe and the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        ProcessResult r = RunProcess("flood", {std::to_string(c.written)},
                                     {.timeout = 120s, .maxOutput = 4096, .keepTail = true});
        EXPECT_TRUE(r.status.has_value()) << r.status.error().Message();
        EXPECT_EQ(r.output.size(), c.kept);
        EXPECT_EQ(r.dropped, c.dropped);
        EXPECT_TRUE(r.output.ends_with(std::string(4, '\0') + "fim\n") || c.written == 0);
        EXPECT_EQ(r.output.starts_with("inicio\n"), c.dropped == 0);
    }
}

// /proc/PID/stat after the name: state, parent, process group, session.
const char* whoAmI =
    "#!/bin/sh\nread -r line < /proc/$$/stat\nset -- ${line##*)}\necho \"$$ $3 $4 "
    "$ORVANTA_PROBE/$ORVANTA_NEW\"\n";

struct Who {
    long pid = 0, group = 0, session = 0;
    std::string rest;
};

Who who(const std::string& output) {
    Who w;
    std::istringstream in(output);
    in >> w.pid >> w.group >> w.session;
    std::getline(in >> std::ws, w.rest);
    return w;
}

TEST_F(ProcessTest, ProcessGroupSessionAndEnvironment) {
    WriteScript(first() / "who", whoAmI);
    env.set("ORVANTA_PROBE", "herdado");
    env.unset("ORVANTA_NEW");

    Who plain = who(RunProcess("who", {}).output);
    EXPECT_EQ(plain.group, plain.pid) << "a process group of its own";
    EXPECT_EQ(plain.session, ::getsid(0));
    EXPECT_EQ(plain.rest, "herdado/");

    Who alone = who(RunProcess("who", {}, {.newSession = true}).output);
    EXPECT_EQ(alone.group, alone.pid);
    EXPECT_EQ(alone.session, alone.pid) << "a session of its own, without a terminal";

    Who extra = who(RunProcess("who", {}, {.env = {{"ORVANTA_PROBE", "novo"}, {"ORVANTA_NEW", "x"}}}).output);
    EXPECT_EQ(extra.rest, "novo/x");
    EXPECT_EQ(std::getenv("ORVANTA_NEW"), nullptr) << "our own environment is left alone";

    // Without a controlling terminal there is nothing to share: a group of its own.
    int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
    if (tty >= 0) ::close(tty);
    Who shares = who(RunProcess("who", {}, {.sharesTerminal = true}).output);
    EXPECT_EQ(shares.group, tty >= 0 ? ::getpgrp() : shares.pid);
}

/// Runs `body` in a child process and returns its pid; the child ends with `body`'s
/// return value.
template <class F>
pid_t forkRunning(F body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

std::optional<int> waitStatus(pid_t pid, std::chrono::milliseconds timeout = 10s) {
    for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return st;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

TEST_F(ProcessTest, ASignalThatEndsThisProcessStopsItsChildrenWithTheirGroupsFirst) {
    for (bool ignoreTerm : {false, true}) {
        SCOPED_TRACE(ignoreTerm ? "children that ignore SIGTERM" : "children that end on SIGTERM");
        TempDir pids;
        WriteScript(first() / "sleeper", testkit::SleeperScript(pids.path(), ignoreTerm));
        pid_t us = forkRunning([] { return RunProcess("sleeper", {}).status ? 0 : 1; });
        ASSERT_GT(us, 0);
        pid_t self = testkit::ReadPid(pids.path() / "self.pid");
        pid_t child = testkit::ReadPid(pids.path() / "child.pid");
        ASSERT_GT(self, 0);
        ASSERT_GT(child, 0);
        ::kill(us, SIGTERM);
        auto st = waitStatus(us);
        ASSERT_TRUE(st);
        EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM) << *st;
        EXPECT_TRUE(testkit::WaitGone(self));
        EXPECT_TRUE(testkit::WaitGone(child));
        for (pid_t p : {self, child})
            if (testkit::Running(p)) ::kill(p, SIGKILL);
    }
}

/// Whether process `pid` ignores `sig`, from the SigIgn mask in /proc/PID/status.
bool ignores(pid_t pid, int sig) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);) {
        if (line.starts_with("SigIgn:"))
            return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) != 0;
    }
    ADD_FAILURE() << "no SigIgn line for " << pid;
    return false;
}

TEST_F(ProcessTest, ASignalIgnoredAtStartStaysIgnored) {
    TempDir pids;
    WriteScript(first() / "sleeper", testkit::SleeperScript(pids.path()));
    pid_t us = forkRunning([] {
        ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
        return RunProcess("sleeper", {}).status ? 0 : 1;
    });
    pid_t self = testkit::ReadPid(pids.path() / "self.pid");
    ASSERT_GT(self, 0);
    // The child runs, so the handling is installed: the kernel's own record says
    // whether SIGHUP is still ignored, with nothing to wait for.
    EXPECT_TRUE(ignores(us, SIGHUP));
    // Sent SIGHUP and then SIGTERM, it ends of SIGTERM.
    ::kill(us, SIGHUP);
    ::kill(us, SIGTERM);
    auto st = waitStatus(us);
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM) << *st;
    EXPECT_TRUE(testkit::WaitGone(self));
    ::kill(testkit::ReadPid(pids.path() / "child.pid"), SIGKILL);
}

TEST_F(ProcessTest, AProgramThatSharesTheTerminalStaysInOurGroupAndIsStoppedAlone) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    TempDir pids;
    WriteScript(first() / "sleeper", testkit::SleeperScript(pids.path()));
    pid_t us = forkRunning([slave] {
        // A session whose controlling terminal is the pseudo-terminal, as a login has.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        return RunProcess("sleeper", {}, {.sharesTerminal = true}).status ? 0 : 1;
    });
    pid_t self = testkit::ReadPid(pids.path() / "self.pid");
    ASSERT_GT(self, 0);
    // In our group, so that the terminal's Ctrl-C and its prompts reach it.
    EXPECT_EQ(::getpgid(self), us);
    ::kill(us, SIGTERM);
    auto st = waitStatus(us);
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM) << *st;
    EXPECT_TRUE(testkit::WaitGone(self));
    pid_t child = testkit::ReadPid(pids.path() / "child.pid");
    if (testkit::Running(child)) ::kill(child, SIGKILL);
    ::close(master);
    ::close(slave);
}

TEST_F(ProcessTest, AnOwnerStopsItsChildrenAndStartsNoMore) {
    TempDir pids;
    // It notes each SIGTERM and lives on, as does its child, which ignores it.
    WriteScript(first() / "stubborn",
                "#!/bin/sh\ntrap 'echo term >> \"" + (pids.path() / "signals").string() +
                    "\"' TERM\n(trap '' TERM; exec /bin/sleep 120) &\necho $! > '" +
                    (pids.path() / "child.pid").string() + "'\necho $$ > '" +
                    (pids.path() / "self.pid").string() + "'\nwhile :; do wait; done\n");
    WriteScript(first() / "quick", "#!/bin/sh\necho ok\n");
    ChildOwner owner;
    ProcessResult stopped, refused;
    std::thread work([&] {
        ChildOwner::Scope scope(owner);
        stopped = RunProcess("stubborn", {});
        refused = RunProcess("quick", {});
    });
    pid_t self = testkit::ReadPid(pids.path() / "self.pid");
    pid_t child = testkit::ReadPid(pids.path() / "child.pid");
    ASSERT_GT(self, 0);
    owner.Stop();
    work.join();
    // SIGTERM first, which it outlived long enough to note, then SIGKILL ended it and
    // what it started.
    EXPECT_EQ(testkit::ReadFile(pids.path() / "signals"), "term\n");
    ASSERT_FALSE(stopped.status.has_value());
    EXPECT_EQ(stopped.status.error().Message(), "signal: killed");
    EXPECT_TRUE(testkit::WaitGone(self));
    EXPECT_TRUE(testkit::WaitGone(child));
    ASSERT_FALSE(refused.status.has_value());
    EXPECT_EQ(refused.status.error().Message(), "exec: \"" + (first() / "quick").string() +
                                                    "\": não iniciado: o trabalho que o pediu foi encerrado");
    // Other threads go on starting programs.
    EXPECT_EQ(RunProcess("quick", {}).output, "ok\n");
}

}  // namespace
}  // namespace orvanta::support
