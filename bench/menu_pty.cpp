// Measures the main menu as a terminal sees it: the bytes written for one cursor
// move, and the CPU time the program uses while the menu sits idle.
// Usage: bench_menu_pty PATH-TO-orvanta-cli [IDLE-SECONDS]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "pty_reader.hpp"

namespace {

using bench::cpuTicks;
using bench::forkOnTerminal;
using bench::master;
using bench::output;
using bench::settle;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

// The child execs the CLI with no arguments on the pseudo-terminal; 127 is its exit code when exec
// fails.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-orvanta-cli [IDLE-SECONDS]\n", argv[0]);
        return 2;
    }
    int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 5;
    pid_t pid = forkOnTerminal();
    if (pid < 0) return 2;
    if (pid == 0) {
        execl(argv[1], argv[1], static_cast<char*>(nullptr));
        _exit(127);
    }

    // Reads until the menu has written nothing for 300 ms. The key hint counts as proof that the
    // menu is drawn.
    settle(300ms);
    if (output.find("Enter selecionar") == std::string::npos) {
        std::fprintf(stderr, "the menu did not show\n");
        kill(pid, SIGKILL);
        return 1;
    }
    std::size_t firstFrame = output.size();

    // A key's cost is how much the output grows until it falls quiet again. Moving down and then
    // up leaves the cursor where it started.
    std::size_t before = output.size();
    if (write(master, "\x1b[B", 3) < 0) std::perror("write");
    settle(300ms);
    std::size_t down = output.size() - before;
    before = output.size();
    if (write(master, "\x1b[A", 3) < 0) std::perror("write");
    settle(300ms);
    std::size_t up = output.size() - before;

    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    long cpuBefore = cpuTicks(pid);
    auto t0 = Clock::now();
    // settle returns as soon as any read is followed by a quiet gap, so the loop keeps reading in
    // 100 ms steps until the full idle time has passed.
    settle(std::chrono::milliseconds(idleSeconds * 1000), std::chrono::milliseconds(idleSeconds * 1000));
    while (Clock::now() - t0 < std::chrono::seconds(idleSeconds)) settle(100ms, 100ms);
    long cpuAfter = cpuTicks(pid);
    // before still marks the start of the up move, so subtracting up leaves only what was written
    // while idle.
    std::size_t idleBytes = output.size() - before - up;

    if (write(master, "q", 1) < 0) std::perror("write");
    int status = 0;
    settle(200ms);
    waitpid(pid, &status, 0);

    std::printf("first frame:            %zu bytes\n", firstFrame);
    std::printf("one cursor move (down): %zu bytes\n", down);
    std::printf("one cursor move (up):   %zu bytes\n", up);
    // Ticks become milliseconds. For example, 3 ticks at 100 per second is 30 ms.
    std::printf("idle %ds: CPU %.0f ms, %zu bytes written\n", idleSeconds,
                1000.0 * static_cast<double>(cpuAfter - cpuBefore) / static_cast<double>(ticksPerSecond),
                idleBytes);
    // A death by signal is reported as 128 plus the signal number.
    std::printf("exit status:            %d\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
