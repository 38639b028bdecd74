// The built binary under signals and job control: children that end with it,
// output kept within bounds, and a terminal that survives stops and stray signals.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testkit/children.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::testkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// `doctor` with a PATH that holds only a `git` that never answers its version
/// query and leaves a child of its own running.
class DoctorInterrupted : public ::testing::Test {
protected:
    void SetUp() override { WriteScript(bin.path() / "git", SleeperScript(bin.path())); }
    void TearDown() override {
        for (pid_t p : {self, child})
            if (p > 0 && Running(p)) ::kill(p, SIGKILL);
    }
    std::unique_ptr<PtySession> start() {
        auto session = std::make_unique<PtySession>(PtySpec{
            .args = {"doctor"}, .env = {{"PATH", bin.path().string()}, {"HOME", home.path().string()}}});
        self = ReadPid(bin.path() / "self.pid");
        child = ReadPid(bin.path() / "child.pid");
        return session;
    }

    TempDir bin;
    TempDir home;
    pid_t self = -1, child = -1;
};

TEST_F(DoctorInterrupted, ItsVersionCommandsEndWithIt) {
    struct Case {
        const char* name;
        int sig;
        bool key;  // Ctrl-C typed at the terminal rather than a signal sent to the program
    } cases[] = {
        {"Ctrl-C at the terminal", SIGINT, true},
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin.path() / "self.pid");
        fs::remove(bin.path() / "child.pid");
        auto session = start();
        ASSERT_GT(self, 0);
        ASSERT_GT(child, 0);
        if (c.key)
            session->Key("ctrl+c");
        else
            session->Signal(c.sig);
        EXPECT_EQ(session->WaitExit(10s), 128 + c.sig);
        // Gone with the program: once it has ended nothing else would stop them, and
        // they sleep for two minutes.
        EXPECT_TRUE(WaitGone(self, 30s));
        EXPECT_TRUE(WaitGone(child, 30s));
        TearDown();
    }
}

TEST(DoctorOutput, AVersionCommandThatNeverStopsPrintingCostsBoundedMemory) {
    TempDir bin, home;
    WriteScript(bin.path() / "git",
                "#!/bin/sh\necho 'git version 2.43.0'\n/usr/bin/head -c 300000000 /dev/zero\n");
    RunSpec job;
    job.args = {"doctor", "--area", "libs"};
    job.env = {{"PATH", bin.path().string()}, {"HOME", home.path().string()}, {"NO_COLOR", "1"}};
    job.timeout = 60s;
    RunOutput r = RunCli(job);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    ASSERT_FALSE(r.timedOut);
    EXPECT_NE(r.out.find("✓ Git          (2.43.0)"), std::string::npos) << r.out;
    // The largest process this test waited for, the program included, in KiB: a
    // program that kept the whole output would pass 300 MB.
    EXPECT_LT(usage.ru_maxrss, 150 * 1024);
}

/// The main menu in a fresh pseudo-terminal.
class MenuSignals : public ::testing::Test {
protected:
    std::unique_ptr<PtySession> start(PtySpec job = {}) {
        job.env["HOME"] = home.path().string();
        auto session = std::make_unique<PtySession>(job);
        EXPECT_TRUE(session->WaitFor("Enter selecionar")) << session->Text();
        return session;
    }
    static void expectRestored(const PtySession& s) {
        EXPECT_FALSE(s.Screen().AltScreen());
        EXPECT_TRUE(s.Screen().CursorVisible());
        EXPECT_TRUE(s.EchoOn());
        EXPECT_TRUE(s.CanonicalOn());
    }
    TempDir home;
};

TEST_F(MenuSignals, EverySignalThatEndsTheProgramLeavesTheTerminalRestored) {
    // The program keeps a signal ignored as it finds it; this process may have come
    // to ignore SIGPIPE while running other programs.
    struct sigaction dfl {
    }, old{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &old);
    struct Restore {
        struct sigaction old;
        ~Restore() { ::sigaction(SIGPIPE, &old, nullptr); }
    } restore{old};
    for (int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGXCPU}) {
        SCOPED_TRACE(strsignal(sig));
        auto session = start();
        session->Signal(sig);
        EXPECT_EQ(session->WaitExit(), 128 + sig);
        expectRestored(*session);
        EXPECT_NE(session->Output().find("\x1b[?2004l"), std::string::npos);  // bracketed paste off again
    }
}

/// A job-control shell (bash with `set -m`) that runs the program as its
/// foreground job, says "parou" when the job stops, then waits for a line before
/// `fg`, as a person at a shell would.
PtySpec underShell(std::vector<std::string> args) {
    PtySpec job;
    job.program = "/bin/bash";
    job.args = {"-c", "set -m; \"$0\" \"$@\"; echo parou; read _; fg; echo \"fim $?\"", CliPath()};
    job.args.insert(job.args.end(), args.begin(), args.end());
    return job;
}

/// The shell's child: the program.
pid_t jobOf(pid_t shell) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            // A process may end between the listing and the read.
            const std::string stat = ReadFile(entry.path() / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == shell) return static_cast<pid_t>(std::stoi(name));
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

TEST_F(MenuSignals, StoppedItGivesTheShellItsTerminalAndContinuedItComesBackWhole) {
    auto session = start(underShell({}));
    pid_t menu = jobOf(session->Pid());
    ASSERT_GT(menu, 0);
    ::kill(menu, SIGTSTP);
    ASSERT_TRUE(session->WaitFor("parou")) << session->Text();
    expectRestored(*session);

    session->Write("\r");  // the shell's fg
    ASSERT_TRUE(session->WaitFor("Enter selecionar")) << session->Text();
    EXPECT_TRUE(session->Screen().AltScreen());
    EXPECT_FALSE(session->Screen().CursorVisible());
    EXPECT_FALSE(session->EchoOn());
    // The whole menu is back, and it still answers keys.
    EXPECT_NE(session->Text().find("Orvanta  Developer CLI"), std::string::npos) << session->Text();
    session->Key("down");
    EXPECT_TRUE(session->WaitFor("Wizard para selecionar time e clonar repos")) << session->Text();
    session->Key("q");
    EXPECT_TRUE(session->WaitFor("fim 0")) << session->Text();
    expectRestored(*session);
}

TEST(HiddenPromptUnderJobControl, CtrlZThenFgHidesTheTokenAgainBeforeItIsTyped) {
    TempHome home;
    PtySpec job = underShell({"auth", "set"});
    job.env = {{"HOME", home.path().string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    PtySession session(job);
    ASSERT_TRUE(session.WaitFor("Token:")) << session.Text();
    auto echoOff = [&] { return session.WaitUntil([&] { return !session.EchoOn(); }, 10s); };
    ASSERT_TRUE(echoOff());
    session.Write("\x1a");  // Ctrl-Z
    ASSERT_TRUE(session.WaitFor("parou")) << session.Text();
    EXPECT_TRUE(session.EchoOn()) << "the shell must get a terminal that echoes";

    session.Write("\r");  // the shell's fg
    ASSERT_TRUE(echoOff()) << "echo stayed on after fg";
    session.Write("ghp_after_fg\r");
    ASSERT_TRUE(session.WaitFor("fim 0")) << session.Text();
    EXPECT_EQ(session.Output().find("ghp_after_fg"), std::string::npos) << session.Text();
    std::ifstream f(home.path() / ".orvanta-cli" / "config");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "ghp_after_fg");
    EXPECT_TRUE(session.EchoOn());
}

}  // namespace
}  // namespace orvanta::testkit
