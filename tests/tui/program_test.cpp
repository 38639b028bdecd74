// The event loop, run in this process on a pseudo-terminal that the test holds:
// keys go in through the master side, the screen comes out of it.
#include "tui/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "testkit/children.hpp"
#include "testkit/gate.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::tui {
namespace {

using namespace std::chrono_literals;

struct DoneMsg {
    std::string what;
};
struct TickMsg {};

testkit::Gate gSlow;   // what the slow command of a batch waits for
testkit::Gate gStuck;  // what a command that will not end waits for

/// A model that answers keys with each kind of command and logs what reaches it.
struct Probe {
    using Msg = std::variant<KeyMsg, WindowSizeMsg, DoneMsg, TickMsg>;
    std::string log;
    WindowSizeMsg size{};

    Cmd<Msg> Init() const {
        return Perform<Msg>([] { return DoneMsg{"init"}; });
    }
    Step<Probe, Msg> Update(const Msg& msg) const {
        Probe next = *this;
        if (auto* s = std::get_if<WindowSizeMsg>(&msg)) {
            next.size = *s;
            return {next};
        }
        if (auto* d = std::get_if<DoneMsg>(&msg)) {
            next.log += d->what + ";";
            return {next};
        }
        if (std::holds_alternative<TickMsg>(msg)) {
            next.log += "tick;";
            return {next};
        }
        const std::string key = std::get<KeyMsg>(msg).Shown();
        if (key == "q") return {next, Quit<Msg>()};
        if (key == "b")
            return {next, Batch<Msg>(Perform<Msg>([] {
                                         gSlow.Wait();
                                         return DoneMsg{"slow"};
                                     }),
                                     Perform<Msg>([] { return DoneMsg{"fast"}; }))};
        // The later timer must still be waiting when the earlier one fires.
        if (key == "t")
            return {next, Batch<Msg>(Tick<Msg>(1h, [] { return DoneMsg{"late tick"}; }),
                                     Tick<Msg>(80ms, [] { return TickMsg{}; }))};
        // A command that ends only when the run's end wakes it.
        if (key == "h")
            return {next, Batch<Msg>(Perform<Msg>([] {
                                         gStuck.Wait();
                                         return DoneMsg{"never"};
                                     }),
                                     Quit<Msg>())};
        // A stream that reports, then waits until the run's end wakes it.
        if (key == "l")
            return {next, Stream<Msg>([](const Cmd<Msg>::Post& post) {
                        post(DoneMsg{"first"});
                        gStuck.Wait();
                        post(DoneMsg{"late"});
                        return DoneMsg{"never"};
                    })};
        if (key == "x") throw std::runtime_error("falhou");
        if (key == "w")
            return {next, Perform<Msg>([]() -> DoneMsg { throw std::runtime_error("no worker"); })};
        next.log += "key:" + key + ";";
        return {next};
    }
    std::string View() const {
        return "size " + std::to_string(size.width) + "x" + std::to_string(size.height) + "\n" + log + "\n";
    }
};

/// A model whose commands own move-only values, whose messages can hold a command's
/// failure, and which runs `program` (when set) from the start, as a clone would.
struct Owner {
    using Msg = std::variant<KeyMsg, WindowSizeMsg, DoneMsg, CommandFailure>;
    std::string log;
    std::string program;

    Cmd<Msg> Init() const {
        auto a = std::make_unique<std::string>("perform");
        auto b = std::make_unique<std::string>("tick");
        std::vector<Cmd<Msg>> cmds;
        cmds.push_back(Perform<Msg>([a = std::move(a)] { return DoneMsg{*a}; }));
        cmds.push_back(Tick<Msg>(10ms, [b = std::move(b)] { return DoneMsg{*b}; }));
        if (!program.empty()) {
            cmds.push_back(Perform<Msg>([p = program] {
                auto r = support::RunProcess(p, {});
                return DoneMsg{"ended:" + (r.status ? std::string("ok") : r.status.error().Message())};
            }));
        }
        return Batch<Msg>(std::move(cmds));
    }
    Step<Owner, Msg> Update(const Msg& msg) const {
        Owner next = *this;
        if (auto* d = std::get_if<DoneMsg>(&msg)) next.log += d->what + ";";
        if (auto* f = std::get_if<CommandFailure>(&msg)) next.log += "failure:" + f->what + ";";
        const auto* msgKey = std::get_if<KeyMsg>(&msg);
        if (msgKey == nullptr) return {next};
        const std::string key = msgKey->Shown();
        if (key == "q") return {next, Quit<Msg>()};
        if (key == "w")
            return {next, Perform<Msg>([]() -> DoneMsg { throw std::runtime_error("sem rede"); })};
        // Streams: what they post comes in order, their result or failure last; a
        // thread they start may post too.
        if (key == "s")
            return {next, Stream<Msg>([](const Cmd<Msg>::Post& post) {
                        post(DoneMsg{"s1"});
                        std::thread([&post] { post(DoneMsg{"s2"}); }).join();
                        return DoneMsg{"s3"};
                    })};
        if (key == "f")
            return {next, Stream<Msg>([](const Cmd<Msg>::Post& post) -> DoneMsg {
                        post(DoneMsg{"f1"});
                        throw std::runtime_error("no meio");
                    })};
        if (key == "z")
            return {next, Tick<Msg>(0ms, []() -> DoneMsg { throw std::runtime_error("relógio"); })};
        next.log += "key:" + key + ";";
        return {next};
    }
    std::string View() const { return "pronto\n" + log + "\n"; }
};

/// A pseudo-terminal pair: the program runs on the slave, the test reads and
/// writes the master and reads the screen back through an emulator.
class Tty : public ::testing::Test {
protected:
    void SetUp() override { tcgetattr(slave_, &before_); }

    void start(bool alt = true) {
        result_ = std::async(std::launch::async,
                             [this, alt] { return tui::Run(Probe{}, {.altScreen = alt, .ttyFd = slave_}); });
    }
    void send(std::string_view bytes) { ASSERT_TRUE(pty_.Send(bytes)); }
    // Runs the probe in place; its commands that wait on gStuck wait until the
    // run's end wakes them, which sets `woken`.
    void startWokenAtTheEnd() {
        gStuck.Close();
        woken = false;
        result_ = std::async(std::launch::async, [this] {
            return tui::Run(Probe{}, {.altScreen = false, .ttyFd = slave_, .stopWork = [this] {
                                          woken = true;
                                          gStuck.Open();
                                      }});
        });
    }
    // A program that has ended or stopped wrote its last bytes, but they reach the
    // screen in their own time: read until the terminal shows itself given back
    // (normal screen, cursor shown). Bounded, so that one that never gives it back
    // fails the checks that follow rather than hanging.
    void readUntilGivenBack(std::chrono::milliseconds timeout = 10s) {
        for (auto until = std::chrono::steady_clock::now() + timeout;
             (screen_.AltScreen() || !screen_.CursorVisible()) && std::chrono::steady_clock::now() < until;)
            pty_.Pump(10ms);
    }
    // The bound only keeps a run that never returns from hanging the test; then
    // whatever it may be waiting for is let go.
    support::Result<Probe> finish(std::chrono::milliseconds timeout = 30s) {
        // Keep draining the master so that the program never blocks writing.
        auto until = std::chrono::steady_clock::now() + timeout;
        bool late = false;
        while (result_.wait_for(0ms) != std::future_status::ready) {
            if (!late && std::chrono::steady_clock::now() > until) {
                late = true;
                ADD_FAILURE() << "Run did not return";
                gSlow.Open();
                gStuck.Open();
                send("q");
            }
            pty_.Pump(10ms);
        }
        readUntilGivenBack();
        return result_.get();
    }
    void expectRestored() {
        termios now{};
        tcgetattr(slave_, &now);
        EXPECT_EQ(now.c_lflag, before_.c_lflag);
        EXPECT_EQ(now.c_iflag, before_.c_iflag);
        EXPECT_EQ(now.c_oflag, before_.c_oflag);
        EXPECT_FALSE(screen_.AltScreen());
        EXPECT_TRUE(screen_.CursorVisible());
    }

    testkit::PtyPair pty_{60, 10};
    const int master_ = pty_.Master();
    const int slave_ = pty_.Slave();
    termios before_{};
    testkit::VtScreen& screen_ = pty_.Screen();
    std::atomic<bool> woken{false};  // before result_: a run still going may set it
    std::future<support::Result<Probe>> result_;
};

TEST_F(Tty, SizeKeysCommandsAndQuit) {
    start();
    ASSERT_TRUE(pty_.WaitFor("size 60x10"));
    EXPECT_TRUE(pty_.WaitFor("init;"));  // Init's command ran and came back
    EXPECT_TRUE(screen_.AltScreen());
    EXPECT_FALSE(screen_.CursorVisible());
    termios raw{};
    tcgetattr(slave_, &raw);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);

    send("a\x1b[A");
    EXPECT_TRUE(pty_.WaitFor("key:a;key:up;"));
    send("\x1b");  // a lone ESC comes through after its short wait
    EXPECT_TRUE(pty_.WaitFor("key:esc;"));

    // A batch runs side by side: the fast command comes back while the slow one,
    // first in the batch, still waits to be let go.
    gSlow.Close();
    send("b");
    EXPECT_TRUE(pty_.WaitFor("fast;"));
    gSlow.Open();
    EXPECT_TRUE(pty_.WaitFor("fast;slow;"));

    // Each timer fires after its own delay: the short one, and not the long one.
    send("t");
    EXPECT_TRUE(pty_.WaitFor("tick;"));

    ioctl(master_, TIOCSWINSZ, std::array<unsigned short, 4>{12, 70, 0, 0}.data());
    screen_.Resize(70, 12);
    raise(SIGWINCH);  // this process is not the terminal's foreground group
    EXPECT_TRUE(pty_.WaitFor("size 70x12"));

    send("q");
    auto result = finish();
    ASSERT_TRUE(result) << result.error().Message();
    EXPECT_NE(result->log.find("key:esc;fast;slow;tick;"), std::string::npos) << result->log;
    EXPECT_EQ(result->log.find("late tick;"), std::string::npos) << result->log;
    EXPECT_EQ(result->size, (WindowSizeMsg{70, 12}));
    expectRestored();
}

TEST_F(Tty, TheEndWakesWhatCommandsWaitOnAndJoinsTheirWorkers) {
    // The command waits until the run's end wakes it: a run that never called the
    // hook would hang (bounded by finish), one that did not join would lose "woken".
    startWokenAtTheEnd();
    ASSERT_TRUE(pty_.WaitFor("size 60x10"));
    send("h");
    auto result = finish();
    ASSERT_TRUE(result);
    EXPECT_TRUE(woken);
    // Joined: the worker has ended, and its late message went nowhere.
    EXPECT_EQ(result->log.find("never;"), std::string::npos) << result->log;
    expectRestored();
    // In place, the last frame stays and the cursor ends on the line below it.
    EXPECT_EQ(screen_.Lines()[0], "size 60x10");
    EXPECT_EQ(screen_.CursorRow(), 2);
}

TEST_F(Tty, AStreamStillRunningAtTheEndIsWokenJoinedAndItsLateMessagesDropped) {
    startWokenAtTheEnd();
    ASSERT_TRUE(pty_.WaitFor("size 60x10"));
    send("l");
    ASSERT_TRUE(pty_.WaitFor("first;"));  // posted while the stream still runs
    send("q");
    auto result = finish();
    ASSERT_TRUE(result) << result.error().Message();
    EXPECT_TRUE(woken);
    // It posted again and returned after the end: both went nowhere.
    EXPECT_NE(result->log.find("first;"), std::string::npos) << result->log;
    EXPECT_EQ(result->log.find("late;"), std::string::npos) << result->log;
    EXPECT_EQ(result->log.find("never;"), std::string::npos) << result->log;
    expectRestored();
}

TEST_F(Tty, FailuresOfTheModelOrACommandEndTheRunRestored) {
    for (const char* key : {"x", "w"}) {
        start();
        ASSERT_TRUE(pty_.WaitFor("size 60x10"));
        send(key);
        auto result = finish();
        ASSERT_FALSE(result) << key;
        EXPECT_NE(result.error().Message().find(key == std::string("x") ? "falhou" : "no worker"),
                  std::string::npos)
            << result.error().Message();
        expectRestored();
    }
}

TEST(Workers, KeepNoThreadOfAnEndedCommand) {
    detail::Workers workers;
    constexpr int commands = 40;
    for (int i = 0; i < commands; ++i) {
        std::promise<void> ran;
        auto done = ran.get_future();
        workers.Start([&ran] { ran.set_value(); });
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    }
    // Each Start joins the threads that have ended by then; one still on its way out
    // is joined by a later Start. So once the forty are gone, a Start holds only
    // itself and perhaps the one before it, however many ran; a pool that never
    // joins grows by one with every Start and never gets there.
    bool settled = false;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !settled && std::chrono::steady_clock::now() < until;) {
        workers.Start([] {});
        settled = workers.Held() <= 2U;
        if (!settled) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(settled) << workers.Held() << " threads held";
    workers.Finish();
    EXPECT_EQ(workers.Held(), 0U);
}

TEST(Program, WithoutATerminalFailsAtOnceAndTouchesNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    // Nothing is ever written to the pipe: a run that tried to read it would wait
    // for good rather than fail.
    auto result = tui::Run(Probe{}, {.altScreen = true, .ttyFd = fds[0]});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Message().starts_with("não foi possível abrir o terminal: "))
        << result.error().Message();
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(Tty, CommandsOwnMoveOnlyValuesAndFailuresComeBackAsMessages) {
    auto result = std::async(std::launch::async, [this] { return tui::Run(Owner{}, {.ttyFd = slave_}); });
    EXPECT_TRUE(pty_.WaitFor("perform;"));
    EXPECT_TRUE(pty_.WaitFor("tick;"));
    send("w");  // a worker's function throws
    EXPECT_TRUE(pty_.WaitFor("failure:sem rede;"));
    send("z");  // a timer's function throws
    EXPECT_TRUE(pty_.WaitFor("failure:relógio;"));
    send("k");  // and the program goes on
    EXPECT_TRUE(pty_.WaitFor("key:k;"));
    send("q");
    while (result.wait_for(0ms) != std::future_status::ready) pty_.Pump(10ms);
    readUntilGivenBack();
    auto final = result.get();
    ASSERT_TRUE(final) << final.error().Message();
    EXPECT_NE(final->log.find("failure:sem rede;failure:relógio;key:k;"), std::string::npos) << final->log;
    expectRestored();
}

TEST_F(Tty, StreamsHandBackMessagesInOrderAndTheirResultOrFailureLast) {
    auto result = std::async(std::launch::async, [this] { return tui::Run(Owner{}, {.ttyFd = slave_}); });
    EXPECT_TRUE(pty_.WaitFor("perform;"));
    send("s");
    EXPECT_TRUE(pty_.WaitFor("s3;"));
    send("f");
    EXPECT_TRUE(pty_.WaitFor("failure:no meio;"));
    send("q");
    while (result.wait_for(0ms) != std::future_status::ready) pty_.Pump(10ms);
    readUntilGivenBack();
    auto final = result.get();
    ASSERT_TRUE(final) << final.error().Message();
    EXPECT_NE(final->log.find("s1;s2;s3;f1;failure:no meio;"), std::string::npos) << final->log;
    expectRestored();
}

/// A fake program that records its pid and a child's, in a folder of its own.
struct Sleeper {
    explicit Sleeper(bool ignoreTerm = false) {
        testkit::WriteScript(script(), testkit::SleeperScript(dir.path(), ignoreTerm));
    }
    ~Sleeper() {
        for (pid_t pid : {self, child})
            if (pid > 0 && testkit::Running(pid)) ::kill(pid, SIGKILL);
    }
    std::filesystem::path script() const { return dir.path() / "sleeper"; }
    bool started() {
        self = testkit::ReadPid(dir.path() / "self.pid");
        child = testkit::ReadPid(dir.path() / "child.pid");
        return self > 0 && child > 0;
    }
    bool gone() const { return testkit::WaitGone(self) && testkit::WaitGone(child); }

    testkit::TempDir dir;
    pid_t self = -1, child = -1;
};

TEST_F(Tty, EndingStopsTheProgramsThatCommandsStarted) {
    Sleeper sleeper;
    Owner model;
    model.program = sleeper.script().string();
    auto result = std::async(
        std::launch::async, [this, &model] { return tui::Run(model, {.altScreen = true, .ttyFd = slave_}); });
    ASSERT_TRUE(sleeper.started());
    send("q");
    while (result.wait_for(0ms) != std::future_status::ready) pty_.Pump(10ms);
    readUntilGivenBack();
    auto final = result.get();
    ASSERT_TRUE(final) << final.error().Message();
    // The program and what it left running are gone, its worker was joined, and
    // its late message went nowhere.
    EXPECT_TRUE(sleeper.gone());
    EXPECT_EQ(final->log.find("ended:"), std::string::npos) << final->log;
    expectRestored();
}

/// The program run in a child process of its own process group, as a shell starts
/// a job, so that the test can signal it, stop it and continue it.
class Job : public Tty {
protected:
    void fork(bool alt, const std::string& program = "") {
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setpgid(0, 0);
            Owner model;
            model.program = program;
            auto r = tui::Run(std::move(model), {.altScreen = alt, .ttyFd = slave_});
            ::_exit(r ? 0 : 1);
        }
    }
    void TearDown() override {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        Tty::TearDown();
    }
    // The child's next change of state (ended, or stopped with `stops`), reading the
    // screen meanwhile; nullopt after the timeout.
    std::optional<int> waitChild(bool stops = false, std::chrono::milliseconds timeout = 10s) {
        for (auto until = std::chrono::steady_clock::now() + timeout;
             std::chrono::steady_clock::now() < until;) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG | (stops ? WUNTRACED : 0)) == pid_) {
                readUntilGivenBack();
                if (!WIFSTOPPED(st)) status_ = st;
                return st;
            }
            pty_.Pump(10ms);
        }
        return std::nullopt;
    }
    bool waitRaw(std::chrono::milliseconds timeout = 5s) {
        for (auto until = std::chrono::steady_clock::now() + timeout;
             std::chrono::steady_clock::now() < until;) {
            termios now{};
            tcgetattr(slave_, &now);
            if ((now.c_lflag & (ECHO | ICANON)) == 0) return true;
            pty_.Pump(10ms);
        }
        return false;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

TEST_F(Job, ASignalThatEndsTheProgramPutsTheTerminalBackAndStopsWhatItsCommandsStarted) {
    for (int sig : {SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(strsignal(sig));
        Sleeper sleeper;
        fork(true, sleeper.script().string());
        ASSERT_TRUE(sleeper.started());
        ASSERT_TRUE(pty_.WaitFor("perform;"));
        ::kill(pid_, sig);
        auto st = waitChild();
        ASSERT_TRUE(st) << "the program did not end";
        EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == sig) << *st;
        expectRestored();
        EXPECT_TRUE(sleeper.gone());
        status_.reset();
        pid_ = -1;
    }
}

TEST_F(Job, StopPutsTheTerminalBackAndContinueRedrawsTheWholeScreen) {
    for (bool alt : {true, false}) {
        SCOPED_TRACE(alt ? "alternate screen" : "in place");
        TearDown();
        SetUp();
        screen_.Feed("\x1b[H\x1b[2J");
        fork(alt);
        // The worker's message and the timer's may come in either order.
        ASSERT_TRUE(pty_.WaitFor("perform;"));
        ASSERT_TRUE(pty_.WaitFor("tick;"));
        ASSERT_TRUE(waitRaw());

        ::kill(pid_, SIGTSTP);
        auto st = waitChild(true);
        ASSERT_TRUE(st && WIFSTOPPED(*st)) << "the program did not stop";
        expectRestored();
        // The shell uses the screen meanwhile: a pager on the alternate screen, a line
        // of its own on the normal one.
        screen_.Feed("\x1b[?1049h\x1b[2Jpager\x1b[?1049l$ fg\r\n");

        ::kill(pid_, SIGCONT);
        ASSERT_TRUE(waitRaw()) << "raw mode did not come back";
        if (alt) {
            ASSERT_TRUE(pty_.WaitFor("pronto"));
            EXPECT_TRUE(screen_.AltScreen());
            EXPECT_EQ(screen_.Lines()[0], "pronto");
        } else {
            // In place, the frame is drawn again below the shell's line.
            const std::string shell = "$ fg\npronto\n";
            ASSERT_TRUE(pty_.WaitFor(shell)) << screen_.Text();
            auto text = screen_.Text();
            auto at = text.find(shell);
            ASSERT_NE(at, std::string::npos) << text;
            std::string logLine = text.substr(at + shell.size());
            logLine = logLine.substr(0, logLine.find('\n'));
            EXPECT_TRUE(logLine == "perform;tick;" || logLine == "tick;perform;") << text;
        }
        EXPECT_FALSE(screen_.CursorVisible());
        send("k");
        EXPECT_TRUE(pty_.WaitFor("key:k;"));
        send("q");
        st = waitChild();
        ASSERT_TRUE(st);
        EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;
        expectRestored();
        pid_ = -1;
        status_.reset();
    }
}

/// Each of `signals` as this process handles it now: "ign", "dfl" or "fn".
std::string dispositions(std::initializer_list<int> signals) {
    std::string out;
    for (int sig : signals) {
        struct sigaction now {};
        sigaction(sig, nullptr, &now);
        out += std::string(sigabbrev_np(sig)) + ":" +
               (now.sa_handler == SIG_IGN   ? "ign"
                : now.sa_handler == SIG_DFL ? "dfl"
                                            : "fn") +
               " ";
    }
    return out;
}

TEST_F(Job, SignalsIgnoredBeforeTheProgramStayIgnoredAndTheOthersActAsBefore) {
    // Those that the runtime handles: the resize, the stop and continue, and those
    // that end the process.
    const std::initializer_list<int> handled = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGCONT, SIGWINCH};
    for (bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "ignored before" : "default before");
        TearDown();
        SetUp();
        int report[2], ping[2];
        ASSERT_EQ(::pipe(report), 0);
        ASSERT_EQ(::pipe(ping), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::close(report[0]);
            ::close(ping[1]);
            for (int sig : handled) ::signal(sig, ignored ? SIG_IGN : SIG_DFL);
            auto r = tui::Run(Owner{}, {.altScreen = true, .ttyFd = slave_});
            std::string line = (r ? "" : "erro ") + dispositions(handled) + "\n";
            if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
            // Answers each byte until the test is done: a signal sent before the byte
            // is handled before the answer. (It waits in poll: ThreadSanitizer hands a
            // signal over during a poll, but not during a read.)
            for (char c;;) {
                pollfd p{ping[0], POLLIN, 0};
                if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
                if (::read(ping[0], &c, 1) != 1) break;
                if (::write(report[1], &c, 1) != 1) ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(ping[0]);
        struct Fds {
            int a, b;
            ~Fds() {
                ::close(a);
                ::close(b);
            }
        } fds{report[0], ping[1]};
        auto readLine = [&] {
            std::string got;
            pollfd p{report[0], POLLIN, 0};
            for (char c = 0; c != '\n' && ::poll(&p, 1, 30000) > 0 && ::read(report[0], &c, 1) == 1;)
                got += c;
            return got;
        };
        auto echoes = [&] {
            char c = 0;
            pollfd p{report[0], POLLIN, 0};
            return ::write(ping[1], "x", 1) == 1 && ::poll(&p, 1, 30000) > 0 &&
                   ::read(report[0], &c, 1) == 1 && c == 'x';
        };
        ASSERT_TRUE(pty_.WaitFor("perform;"));
        ASSERT_TRUE(waitRaw());
        send("q");
        std::string after = readLine();
        ASSERT_FALSE(after.empty()) << "the program did not end";
        readUntilGivenBack();
        expectRestored();

        if (ignored) {
            std::string all;
            for (int sig : handled) all += std::string(sigabbrev_np(sig)) + ":ign ";
            EXPECT_EQ(after, all + "\n");
            // Sent now, they still do nothing: the answer comes after them.
            for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP}) ::kill(pid_, sig);
            EXPECT_TRUE(echoes()) << "a signal ignored before the program ended or stopped the process";
            ::close(ping[1]);
            fds.b = -1;
            auto st = waitChild();
            ASSERT_TRUE(st);
            EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;
        } else {
            // The resize is the runtime's alone and is put back; the others stay with
            // the process's handling, which acts as the default would.
            EXPECT_NE(after.find("WINCH:dfl "), std::string::npos) << after;
            EXPECT_EQ(after.find("ign"), std::string::npos) << after;
            ::kill(pid_, SIGTSTP);
            auto st = waitChild(true);
            ASSERT_TRUE(st && WIFSTOPPED(*st)) << "SIGTSTP did not stop the process";
            ::kill(pid_, SIGCONT);
            EXPECT_TRUE(echoes()) << "SIGCONT did not continue the process";
            ::kill(pid_, SIGTERM);
            st = waitChild();
            ASSERT_TRUE(st);
            EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM) << *st;
        }
        expectRestored();
        pid_ = -1;
        status_.reset();
    }
}

}  // namespace
}  // namespace orvanta::tui
