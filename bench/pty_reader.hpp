#pragma once

// What the terminal benchmarks share: the master side of the pseudo-terminal that
// the program under measure runs on, everything it wrote, and its CPU time.
#include <poll.h>
#include <pty.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

inline int master = -1;
inline std::string output;

/// Forks a child on a new 80x24 pseudo-terminal, whose other side becomes `master`,
/// with a terminal of true colour in the environment; forkpty's result.
inline pid_t forkOnTerminal() {
    setenv("TERM", "xterm-256color", 1);
    setenv("COLORTERM", "truecolor", 1);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    return forkpty(&master, nullptr, nullptr, &ws);
}

/// Reads until the program has been quiet for `quiet`, or `limit` passed.
inline void settle(std::chrono::milliseconds quiet,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return;
        char buf[8192];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return;
        output.append(buf, static_cast<std::size_t>(n));
    }
}

/// CPU time (user + system) of a process, in clock ticks.
inline long cpuTicks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    for (std::size_t pos = close + 2; pos < stat.size();) {
        auto space = stat.find(' ', pos);
        fields.push_back(stat.substr(pos, space - pos));
        if (space == std::string::npos) break;
        pos = space + 1;
    }
    // Fields after the name start at "state" (field 3); utime and stime are 14 and 15.
    return std::stol(fields.at(11)) + std::stol(fields.at(12));
}

}  // namespace bench
