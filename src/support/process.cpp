#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "support/signals.hpp"
#include "support/system.hpp"
#include "support/text.hpp"

extern char** environ;

namespace orvanta::support {

namespace {

using Clock = std::chrono::steady_clock;

/// Why `path` cannot be run, or 0 when it is an executable regular file.
int notExecutable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

/// The child's exit as an error value: success, "exit status N" or "signal: killed".
Result<void> exitStatus(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return Fail(fmt::format("exit status {}", WEXITSTATUS(status)));
    }
    if (WIFSIGNALED(status)) {
        std::string text = "signal: " + SignalText(WTERMSIG(status));
        if (WCOREDUMP(status)) text += " (core dumped)";
        return Fail(std::move(text));
    }
    return Fail(fmt::format("estado de saída desconhecido {}", status));
}

pid_t waitChild(pid_t pid, int& status) {
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

/// Reads what the pipe holds right now, keeping at most `limit` bytes in `out` and
/// dropping the rest; false once the pipe has reached its end. It stops after
/// `maxReads` reads, so that a program that never stops writing cannot keep the
/// caller from its deadline.
bool drain(int fd, std::string& out, std::size_t limit, int maxReads = 64) {
    char buf[8192];
    for (int i = 0; i < maxReads;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            std::size_t room = limit - std::min(limit, out.size());
            out.append(buf, std::min(room, static_cast<std::size_t>(n)));
            ++i;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // end of file, or an error that ends the reading all the same
    }
    return true;
}

// Enough reads to empty a pipe of the largest size Linux allows by default (1 MiB).
constexpr int pipeCapacityReads = 128;

/// True when the child has ended; it is not reaped.
bool exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

/// Waits for the child to end without reaping it.
void waitExited(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

bool hasControllingTerminal() {
    return static_cast<bool>(Fd(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC)));
}

/// The inherited environment with `extra` set on top, as the pointers exec wants
/// (into `store`); empty when there is nothing to add.
std::vector<char*> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra,
                                    std::vector<std::string>& store) {
    std::vector<char*> envp;
    if (extra.empty()) return envp;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        if (std::ranges::none_of(extra, [&](const auto& kv) { return kv.first == name; }))
            store.emplace_back(entry);
    }
    for (const auto& [name, value] : extra) store.push_back(name + "=" + value);
    envp.reserve(store.size() + 1);
    for (auto& entry : store) envp.push_back(entry.data());
    envp.push_back(nullptr);
    return envp;
}

/// Spawn settings, released however the spawn ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<std::string> LookPath(std::string_view name) {
    std::string file(name);
    if (file.find('/') != std::string::npos) {
        if (int err = notExecutable(file); err != 0)
            return Fail(fmt::format("exec: {}: {}", Quote(file), ErrnoText(err)));
        return file;
    }
    const char* pathEnv = std::getenv("PATH");
    std::string_view dirs = pathEnv != nullptr ? pathEnv : "";
    if (!file.empty()) {
        for (std::size_t start = 0; start <= dirs.size();) {
            std::size_t end = dirs.find(':', start);
            if (end == std::string_view::npos) end = dirs.size();
            std::string_view dir = dirs.substr(start, end - start);
            start = end + 1;
            // An empty or relative element names a folder relative to wherever the
            // program was started: a "git" planted in a cloned repository or a
            // download folder would run in place of the real one. Only absolute
            // folders are searched.
            if (!dir.starts_with('/')) continue;
            std::string candidate = std::string(dir) + "/" + file;
            if (notExecutable(candidate) == 0) return candidate;
        }
    }
    return Fail(fmt::format("exec: {}: executável não encontrado no PATH", Quote(file)));
}

ProcessResult RunProcess(std::string_view program, const std::vector<std::string>& args,
                         const RunOptions& options) {
    ProcessResult result;
    Result<std::string> path = LookPath(program);
    if (!path) {
        result.status = std::unexpected(path.error());
        return result;
    }

    // Every descriptor is opened close-on-exec, and the child closes all but its three
    // standard ones besides: workers spawning side by side must not hold each other's
    // pipes open, nor inherit what a library opened without the flag.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.status = Fail(fmt::format("exec: {}: pipe: {}", Quote(*path), ErrnoText(errno)));
        return result;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull) {
        result.status = Fail(fmt::format("exec: {}: /dev/null: {}", Quote(*path), ErrnoText(errno)));
        return result;
    }
    // Only our end is non-blocking, so the child's output stays an ordinary stream.
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, devNull.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // The child starts with no blocked signals and SIGPIPE at its default, whatever this
    // process chose for itself.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A group of its own lets a stop reach what the program started too. A program
    // that may ask on the terminal stays in ours instead: in a group of its own it
    // would be a background job there, and reading the terminal would stop it.
    bool ownGroup = options.newSession || !options.sharesTerminal || !hasControllingTerminal();
    if (options.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    std::string arg0(program);
    argv.push_back(arg0.data());
    std::vector<std::string> argStore(args);
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    std::vector<char*> envp = childEnvironment(options.env, envStore);

    pid_t pid = 0;
    int slot = -1;
    int rc = detail::StartChild(
        [&](pid_t& started) {
            return ::posix_spawn(&started, path->c_str(), &setup.actions, &setup.attr, argv.data(),
                                 envp.empty() ? environ : envp.data());
        },
        ownGroup, pid, slot);
    writeEnd.reset();
    devNull.reset();
    if (rc == ECANCELED) {
        result.status =
            Fail(fmt::format("exec: {}: não iniciado: o trabalho que o pediu foi encerrado", Quote(*path)));
        return result;
    }
    if (rc != 0) {
        result.status = Fail(fmt::format("exec: {}: {}", Quote(*path), ErrnoText(rc)));
        return result;
    }

    // Watching the child's exit as well as the pipe: a program that leaves a background
    // process holding its output open must not keep us waiting after it has ended.
    // (Through syscall: this C library's <sys/pidfd.h> lacks C++ linkage.) Without
    // pidfd support the pipe's end alone ends the wait.
    Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::optional<Clock::time_point> deadline;
    if (options.timeout) deadline = Clock::now() + *options.timeout;
    const std::size_t limit = options.maxOutput.value_or(std::string::npos);
    bool timedOut = false;
    bool pipeOpen = true;
    // Until the child has ended; with no pidfd, until the pipe's end. A child that
    // closes its output early is still held to its deadline.
    while (pipeOpen || exitFd) {
        int waitMs = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                // An exit that came in just as time ran out is still an exit.
                if (exited(pid)) {
                    if (pipeOpen) drain(readEnd.get(), result.output, limit, pipeCapacityReads);
                    break;
                }
                timedOut = true;
                break;
            }
            waitMs = static_cast<int>(left.count());
        }
        pollfd fds[2] = {{pipeOpen ? readEnd.get() : -1, POLLIN, 0}, {exitFd.get(), POLLIN, 0}};
        int n = ::poll(fds, exitFd ? 2 : 1, waitMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) continue;  // the deadline check above ends the wait
        if (fds[0].revents != 0) pipeOpen = drain(readEnd.get(), result.output, limit);
        if (exitFd && fds[1].revents != 0) {
            // The child has ended: what it wrote is all in the pipe already.
            if (pipeOpen) drain(readEnd.get(), result.output, limit, pipeCapacityReads);
            break;
        }
    }

    if (timedOut) ::kill(ownGroup ? -pid : pid, SIGKILL);
    // Reaped only once unregistered: until then its pid and group id cannot be reused
    // under a signal handler that is stopping it.
    waitExited(pid);
    detail::ChildEnded(slot);
    int status = 0;
    if (waitChild(pid, status) < 0) {
        result.status = Fail(fmt::format("exec: {}: wait: {}", Quote(*path), ErrnoText(errno)));
        return result;
    }
    if (timedOut) {
        result.status =
            std::unexpected(Error::Wrapping(fmt::format("o programa {} não terminou em {} e foi encerrado",
                                                        Quote(*path), DurationText(*options.timeout)),
                                            ErrTimedOut));
        return result;
    }
    result.status = exitStatus(status);
    return result;
}

}  // namespace orvanta::support
