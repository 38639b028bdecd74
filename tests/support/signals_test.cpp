// The file that a signal ending the process removes first, in a child process of
// its own, as the token file's temporary copy uses it.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/signals.hpp"
#include "support/system.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::support {
namespace {

namespace fs = std::filesystem;

/// A child that makes the file in `dir`, writes `bytes` to it under a file size
/// limit of 16 bytes, reports "<errno of the write> <path>\n", and waits on a pipe
/// for a signal (or for the test to let it go, keeping the file when `keep`).
struct Maker {
    Maker(const fs::path& dir, std::size_t bytes, bool keep) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            rlimit small{16, 16};
            ::setrlimit(RLIMIT_FSIZE, &small);
            {
                RemoveOnEnd file;
                int fd = file.Create((dir / "config.XXXXXX").string());
                if (fd < 0) ::_exit(3);
                std::string data(bytes, 'x');
                int err = WriteAll(fd, data) ? 0 : errno;
                std::string line = std::to_string(err) + " " + file.Path() + "\n";
                if (::write(up[1], line.data(), line.size()) < 0) ::_exit(4);
                char c;
                [[maybe_unused]] auto n = ::read(down[0], &c, 1);
                if (keep) file.Keep();
            }
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        report = up[0];
        release = down[1];
    }
    ~Maker() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(report);
        ::close(release);
    }
    std::string line() {
        std::string got;
        pollfd p{report, POLLIN, 0};
        for (char c = 0; c != '\n' && ::poll(&p, 1, 10000) > 0 && ::read(report, &c, 1) == 1;) got += c;
        return got;
    }
    int wait() {
        int st = 0;
        ::waitpid(pid, &st, 0);
        pid = -1;
        return st;
    }

    pid_t pid = -1;
    int report = -1, release = -1;
};

TEST(RemoveOnEnd, TheFileGoesWithTheProcessUnlessKept) {
    struct Case {
        const char* name;
        int sig;  // 0: the child is let go
        bool keep;
        bool stays;
    } cases[] = {
        {"ended by SIGTERM", SIGTERM, false, false},
        {"ended by SIGHUP", SIGHUP, false, false},
        {"kept, then let go", 0, true, true},
        {"let go", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        Maker child(dir.path(), 8, c.keep);
        std::string line = child.line();
        ASSERT_TRUE(line.starts_with("0 ")) << line;
        const fs::path path = line.substr(2, line.size() - 3);
        EXPECT_EQ(path.parent_path(), dir.path());
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        if (c.sig != 0) {
            ::kill(child.pid, c.sig);
        } else {
            ASSERT_EQ(::write(child.release, "x", 1), 1);
        }
        const int st = child.wait();
        if (c.sig != 0) {
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << st;
        } else {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        }
        EXPECT_EQ(fs::exists(path), c.stays);
    }
}

TEST(RemoveOnEnd, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
    testkit::TempDir dir;
    Maker child(dir.path(), 64, false);
    std::string line = child.line();
    EXPECT_TRUE(line.starts_with(std::to_string(EFBIG) + " ")) << line;
    ASSERT_EQ(::write(child.release, "x", 1), 1);
    const int st = child.wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace orvanta::support
