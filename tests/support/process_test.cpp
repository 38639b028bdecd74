#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "testkit.hpp"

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

std::string readFile(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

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
        {"not on PATH", "git", {}, "", "exec: \"git\": executable file not found in $PATH"},
        {"empty name", "", {}, "", "exec: \"\": executable file not found in $PATH"},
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
    WriteScript(first() / "sleeper", "#!/bin/sh\necho started\n/bin/sleep 30 &\necho $! > '" +
                                         pidFile.string() + "'\n/bin/sleep 30\n");
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = RunProcess("sleeper", {}, {.timeout = 300ms});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 5s);
    EXPECT_GE(took, 300ms);
    EXPECT_EQ(r.output, "started\n");
    ASSERT_FALSE(r.status.has_value());
    EXPECT_TRUE(Is(r.status.error(), ErrTimedOut));
    EXPECT_EQ(r.status.error().Message(),
              "o programa \"" + (first() / "sleeper").string() + "\" não terminou em 300ms e foi encerrado");

    // The background sleep shared the process group and died with it.
    pid_t grandchild = std::stoi(readFile(pidFile));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::string stat = readFile("/proc/" + std::to_string(grandchild) + "/stat");
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
}

TEST_F(ProcessTest, FinishedProgramIsNotWaitedForThroughWhatItLeftRunning) {
    // The backgrounded subshell keeps the output pipe open well after the script ends.
    fs::path pidFile = dir.path() / "left.pid";
    WriteScript(first() / "daemonish",
                "#!/bin/sh\n(/bin/sleep 20) &\necho $! > '" + pidFile.string() + "'\necho done\nexit 3\n");
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = RunProcess("daemonish", {});
    auto took = std::chrono::steady_clock::now() - start;
    ::kill(std::stoi(readFile(pidFile)), SIGKILL);
    EXPECT_LT(took, 5s);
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

}  // namespace
}  // namespace orvanta::support
