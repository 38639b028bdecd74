// Measures the area selector of "repos clone --area" as an 80x24 terminal sees it:
// the bytes written for one cursor move. The list is taller than the terminal, so
// only its last lines are on screen: a move among the hidden top lines should
// write nothing, a move among the visible ones only the two lines that changed.
// Usage: bench_selector_pty PATH-TO-orvanta-cli AREA REPOS-IN-AREA
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

    settle(500ms, 15000ms);
    // The list's last lines are what an 80x24 terminal shows of it.
    if (output.find("[ ] ") == std::string::npos) {
        std::fprintf(stderr, "the selector did not show:\n%s\n", output.c_str());
        kill(pid, SIGKILL);
        return 1;
    }
    const std::size_t firstFrame = output.size();

    const std::size_t hiddenDown = answer("\x1b[B");
    // Walk to the second to last repository: the visible part of the list.
    std::string walk;
    for (int i = 1; i < repos - 1; ++i) walk += "\x1b[B";
    answer(walk);
    const std::size_t visibleDown = answer("\x1b[B");
    const std::size_t visibleUp = answer("\x1b[A");
    const std::size_t tickArea = answer("a");

    std::size_t before = output.size();
    (void)answer("q");
    int status = 0;
    settle(200ms);
    waitpid(pid, &status, 0);

    std::printf("list: %d repositories, 80x24\n", repos);
    std::printf("first screen (title, loading line, selector): %zu bytes\n", firstFrame);
    std::printf("one cursor move among hidden lines (top):     %zu bytes\n", hiddenDown);
    std::printf("one cursor move among visible lines (down):   %zu bytes\n", visibleDown);
    std::printf("one cursor move among visible lines (up):     %zu bytes\n", visibleUp);
    std::printf("\"a\" ticking the whole area:                   %zu bytes\n", tickArea);
    std::printf("leaving with q:                               %zu bytes\n", output.size() - before);
    std::printf("exit status:                                  %d\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
