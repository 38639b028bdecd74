// The hidden line read on a real pseudo-terminal: nothing typed is echoed, and the
// terminal's echo comes back on every way out, signals included.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/tty.hpp"

namespace orvanta::support {
namespace {

using namespace std::chrono_literals;

class HiddenReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        ::close(master);
        ::close(slave);
    }

    bool echoOn() const {
        termios t{};
        return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // Input must be typed only once echo is off, or the terminal echoes it at once.
    bool waitEchoOff() const {
        for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
            if (!echoOn()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    void type(const std::string& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string screen() const {
        std::string out;
        char buf[256];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    int master = -1;
    int slave = -1;
};

/// Ends and reaps a forked reader however the test ends.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

/// Sends `sig` to `child` until waitpid sees it end (or, with WUNTRACED, stop), and
/// returns its status; -1 when nothing happened within 20 s. Once is enough for the
/// program: the repeats, 200 ms apart, are for a thread-sanitizer build, which holds
/// a signal that lands just before the read starts until the next call it watches,
/// and a blocked read makes none. A stop is sent once: a second one still on its
/// way would stop the reader again after it is continued.
int signalUntilChanged(pid_t child, int sig, int options = 0) {
    for (int tries = 0; tries < 100; ++tries) {
        if (tries == 0 || (options & WUNTRACED) == 0) ::kill(child, sig);
        for (int i = 0; i < 20; ++i) {
            int status = 0;
            const pid_t got = ::waitpid(child, &status, options | WNOHANG);
            if (got == child) return status;
            if (got < 0) return -1;
            std::this_thread::sleep_for(10ms);
        }
    }
    return -1;
}

TEST_F(HiddenReadTest, TypedLineIsReturnedAndNeverShown) {
    ASSERT_TRUE(echoOn());
    Result<std::string> got = Fail("not read");
    std::thread reader([&] { got = ReadHiddenLine(slave); });
    ASSERT_TRUE(waitEchoOff());
    type("gh\bhp_s3cret  \r");  // ^H erases, CR ends the line as Enter does
    reader.join();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, "ghp_s3cret  ");
    const std::string shown = screen();
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "the typed Enter was echoed";
    EXPECT_TRUE(echoOn());
}

TEST_F(HiddenReadTest, EndOfInputIsAnErrorAndRestoresEcho) {
    Result<std::string> got = std::string("not read");
    std::thread reader([&] { got = ReadHiddenLine(slave); });
    ASSERT_TRUE(waitEchoOff());
    type("\x04");  // Ctrl-D on an empty line
    reader.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "fim da entrada");
    EXPECT_TRUE(echoOn());
}

TEST_F(HiddenReadTest, SignalWhileReadingRestoresEchoThenEndsAsUsual) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)ReadHiddenLine(slave);
            ::_exit(0);
        }
        ASSERT_TRUE(waitEchoOff());
        const int status = signalUntilChanged(child, sig);
        ASSERT_NE(status, -1) << "the reader outlived the signal";
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        // The next reader is awaited by its echo going off: it must start from on.
        ASSERT_TRUE(echoOn());
    }
}

TEST_F(HiddenReadTest, StopTurnsEchoOnForTheShellAndContinueTurnsItOffBeforeTheNextKey) {
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A job of its own, as a shell starts one, so that a stop stops it.
        ::setpgid(0, 0);
        auto line = ReadHiddenLine(slave);
        std::string out = line ? *line : "error: " + line.error().Message();
        [[maybe_unused]] ssize_t n = ::write(result[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(result[1]);
    // However the test ends, the reader goes too.
    const Reaper reap{child};
    ASSERT_TRUE(waitEchoOff());
    const int status = signalUntilChanged(child, SIGTSTP, WUNTRACED);  // what Ctrl-Z sends
    ASSERT_NE(status, -1) << "the reader did not stop";
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(echoOn()) << "the shell gets a terminal that echoes";

    ::kill(child, SIGCONT);  // what fg sends
    ASSERT_TRUE(waitEchoOff()) << "echo stayed on after the continue";
    type("s3cret\r");
    std::string line;
    char buf[64];
    pollfd p{result[0], POLLIN, 0};
    for (ssize_t n = 1; n > 0 && ::poll(&p, 1, 5000) > 0;) {
        n = ::read(result[0], buf, sizeof buf);
        if (n > 0) line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(result[0]);
    EXPECT_EQ(screen().find("s3cret"), std::string::npos);
    EXPECT_EQ(line, "s3cret");
    EXPECT_TRUE(echoOn());
}

/// Whether `pid` has `sig` ignored now, as the kernel reports it.
bool ignores(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:")) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (sig - 1)) & 1u) != 0;
        }
    }
    ADD_FAILURE() << "no SigIgn line for " << pid;
    return false;
}

TEST_F(HiddenReadTest, ASignalIgnoredBeforeTheReadStaysIgnored) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
        ::_exit(ReadHiddenLine(slave) ? 0 : 1);
    }
    const Reaper reap{child};
    ASSERT_TRUE(waitEchoOff());
    // The read is under way: the kernel still discards SIGHUP for it.
    EXPECT_TRUE(ignores(child, SIGHUP));
    // Sent before the line is typed, the signal reaches the reader while it waits:
    // had it been caught, the read would end before the line could be read.
    ASSERT_EQ(::kill(child, SIGHUP), 0);
    type("ok\r");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SIGHUP ended a read that ignores it";
    EXPECT_TRUE(echoOn());
}

TEST(HiddenRead, NotATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(IsTerminal(fds[0]));
    EXPECT_FALSE(ReadHiddenLine(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace orvanta::support
