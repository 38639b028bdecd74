/*
 * Helpers for tests that check whether processes are gone. SleeperScript builds a shell script
 * that starts a background `sleep` and publishes its own pid and the child's through files.
 * ReadPid polls such a file until it holds a number. Running and WaitGone read /proc/<pid>/stat to
 * tell a live process from a zombie or a missing one.
 */
#include "children.hpp"

#include <signal.h>

#include <fstream>
#include <thread>

#include "testkit.hpp"

namespace orvanta::testkit {

namespace fs = std::filesystem;

std::string SleeperScript(const fs::path& dir, bool ignoreTerm, const std::string& prefix) {
    auto put = [&](const std::string& name, const std::string& what) {
        fs::path tmp = dir / (name + ".tmp");
        // Each pid is written to a .tmp file and then renamed, so a reader never sees a partly
        // written file.
        return "echo " + what + " > '" + tmp.string() + "' && /bin/mv '" + tmp.string() + "' '" +
               (dir / name).string() + "'\n";
    };
    // The trap is set before `sleep` starts, and an ignored signal stays ignored across exec, so
    // the sleeping child also survives SIGTERM.
    return "#!/bin/sh\n" + prefix + (ignoreTerm ? "trap '' TERM\n" : "") + "/bin/sleep 120 &\n" +
           put("child.pid", "$!") + put("self.pid", "$$") + "wait\n";
}

pid_t ReadPid(const fs::path& path, std::chrono::milliseconds timeout) {
    for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
        std::ifstream f(path);
        pid_t pid = -1;
        // Extraction fails while the file is missing, so polling goes on until the renamed file
        // appears.
        if (f >> pid) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool Running(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    // The state follows the command name, which ends with the last ')'.
    auto close = stat.rfind(')');
    // 'Z' (zombie) and 'X' (dead) count as not running; a stat line cut short after ')' counts as
    // not running too.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

bool WaitGone(pid_t pid, std::chrono::milliseconds timeout) {
    for (auto until = std::chrono::steady_clock::now() + timeout;;) {
        if (!Running(pid)) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace orvanta::testkit
