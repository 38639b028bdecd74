// Measures the area selector of "repos clone --area" as an 80x24 terminal sees it:
// the bytes written for one cursor move. The list is taller than the terminal, so
// the screen shows the window around the cursor: a move inside it rewrites the
// two lines that changed, one that scrolls it the window's lines. Also the time a
// 1 MiB paste holds the screen up before the next key is answered.
// Usage: bench_selector_pty PATH-TO-orvanta-cli AREA REPOS-IN-AREA
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pty_reader.hpp"

namespace {

using bench::forkOnTerminal;
using bench::master;
using bench::output;
using bench::settle;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bytes written in answer to `keys`.
std::size_t answer(std::string_view keys) {
    std::size_t before = output.size();
    if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return 0;
    settle(200ms);
    return output.size() - before;
}

/// Milliseconds from the start of a bracketed 1 MiB paste until the selector has
/// answered the key typed right after it (a paste draws nothing, so its first
/// bytes back): a paste must not stall the screen.
long pasteThenKey(std::string_view key) {
    const auto start = Clock::now();
    std::string bytes = "\x1b[200~" + std::string(1 << 20, 'x') + "\x1b[201~" + std::string(key);
    const std::size_t from = output.size();
    std::size_t sent = 0;
    while (Clock::now() - start < 120s) {
        short events = POLLIN | (sent < bytes.size() ? POLLOUT : 0);
        pollfd p{master, events, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLIN) {
            char buf[8192];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) output.append(buf, static_cast<std::size_t>(n));
            if (output.size() > from) break;
        }
        if ((p.revents & POLLOUT) && sent < bytes.size()) {
            ssize_t n = write(master, bytes.data() + sent, std::min<std::size_t>(4096, bytes.size() - sent));
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PATH-TO-orvanta-cli AREA REPOS-IN-AREA\n", argv[0]);
        return 2;
    }
    const int repos = std::atoi(argv[3]);
    pid_t pid = forkOnTerminal();
    if (pid < 0) return 2;
    if (pid == 0) {
        execl(argv[1], argv[1], "repos", "clone", "--area", argv[2], static_cast<char*>(nullptr));
        _exit(127);
    }

    // A large organisation takes a while to list.
    for (auto until = Clock::now() + 180s; output.find("[ ] ") == std::string::npos && Clock::now() < until;)
        settle(500ms, 1000ms);
    // The list's last lines are what an 80x24 terminal shows of it.
    if (output.find("[ ] ") == std::string::npos) {
        std::fprintf(stderr, "the selector did not show:\n%s\n", output.c_str());
        kill(pid, SIGKILL);
        return 1;
    }
    const std::size_t firstFrame = output.size();

    const std::size_t hiddenDown = answer("\x1b[B");
    // Walk to the second to last repository: the bottom of the list.
    std::string walk;
    for (int i = 1; i < repos - 1; ++i) walk += "\x1b[B";
    answer(walk);
    const std::size_t visibleDown = answer("\x1b[B");
    const std::size_t visibleUp = answer("\x1b[A");
    const std::size_t tickArea = answer("a");
    const long pasteMs = pasteThenKey("k");

    std::size_t before = output.size();
    (void)answer("q");
    int status = 0;
    settle(200ms);
    waitpid(pid, &status, 0);

    std::printf("list: %d repositories, 80x24\n", repos);
    std::printf("first screen (title, loading line, selector): %zu bytes\n", firstFrame);
    std::printf("one cursor move at the top:                   %zu bytes\n", hiddenDown);
    std::printf("one cursor move at the bottom (down):         %zu bytes\n", visibleDown);
    std::printf("one cursor move at the bottom (up):           %zu bytes\n", visibleUp);
    std::printf("\"a\" ticking the whole area:                   %zu bytes\n", tickArea);
    std::printf("1 MiB paste, then a key answered:              %ld ms\n", pasteMs);
    std::printf("leaving with q:                               %zu bytes\n", output.size() - before);
    std::printf("exit status:                                  %d\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
