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
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "support/reaper.hpp"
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

/// The output kept of a child: the first `limit` bytes, or with `keepTail` the last
/// ones, counting what was left out. Memory stays within about twice the limit
/// however long the child writes.
class OutputBuffer {
public:
    OutputBuffer(std::size_t limit, bool keepTail) : limit_(limit), keepTail_(keepTail) {}

    void Append(const char* data, std::size_t n) {
        if (!keepTail_) {
            const std::size_t room = limit_ - std::min(limit_, text_.size());
            text_.append(data, std::min(room, n));
            dropped_ += n - std::min(room, n);
            return;
        }
        text_.append(data, n);
        // Cut in steps rather than on every read: one move per `limit_` bytes read.
        if (text_.size() / 2 > limit_) cutToLimit();
    }

    /// The bytes kept and how many were left out.
    std::pair<std::string, std::size_t> Finish() && {
        if (keepTail_ && text_.size() > limit_) cutToLimit();
        return {std::move(text_), dropped_};
    }

private:
    void cutToLimit() {
        const std::size_t cut = text_.size() - limit_;
        text_.erase(0, cut);
        dropped_ += cut;
    }

    std::string text_;
    std::size_t limit_;
    bool keepTail_;
    std::size_t dropped_ = 0;
};

/// Reads what the pipe holds right now into `out`; false once the pipe has reached
/// its end. It stops after `maxReads` reads, so that a program that never stops
/// writing cannot keep the caller from its deadline.
bool drain(int fd, OutputBuffer& out, int maxReads = 64) {
    char buf[8192];
    for (int i = 0; i < maxReads;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.Append(buf, static_cast<std::size_t>(n));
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
    for (const auto& [name, value] : extra) store.emplace_back(name).append("=").append(value);
    envp.reserve(store.size() + 1);
    for (auto& entry : store) envp.push_back(entry.data());
    envp.push_back(nullptr);
    return envp;
}

/// Spawn settings, released however the spawn ends. Each set-up call reports an
/// errno value; the first that fails ends the set-up.
class SpawnSetup {
public:
    SpawnSetup() = default;
    ~SpawnSetup() {
        if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
        if (attrReady_) posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    /// Standard input from `in`, output and errors both into `out`, nothing else open;
    /// no blocked signals and SIGPIPE at its default, whatever this process chose for
    /// itself; a session of its own, a process group of its own, or ours.
    int Prepare(int in, int out, int extra, bool newSession, bool ownGroup) {
        if (int rc = posix_spawn_file_actions_init(&actions_); rc != 0) return rc;
        actionsReady_ = true;
        if (int rc = posix_spawnattr_init(&attr_); rc != 0) return rc;
        attrReady_ = true;
        for (auto [from, to] : {std::pair{in, STDIN_FILENO}, {out, STDOUT_FILENO}, {out, STDERR_FILENO}}) {
            if (int rc = posix_spawn_file_actions_adddup2(&actions_, from, to); rc != 0) return rc;
        }
        int keep = STDERR_FILENO;
        if (extra >= 0) {
            keep = STDERR_FILENO + 1;
            if (int rc = posix_spawn_file_actions_adddup2(&actions_, extra, keep); rc != 0) return rc;
        }
        if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, keep + 1); rc != 0) return rc;

        sigset_t empty, defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (int rc = posix_spawnattr_setsigmask(&attr_, &empty); rc != 0) return rc;
        if (int rc = posix_spawnattr_setsigdefault(&attr_, &defaults); rc != 0) return rc;
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (newSession) {
            flags |= POSIX_SPAWN_SETSID;
        } else if (ownGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            if (int rc = posix_spawnattr_setpgroup(&attr_, 0); rc != 0) return rc;
        }
        return posix_spawnattr_setflags(&attr_, flags);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool actionsReady_ = false;
    bool attrReady_ = false;
};

/// A started child: its pid, its registration with the signal path, whether it has a
/// process group of its own, and the read end of its output.
struct Child {
    pid_t pid = 0;
    int slot = -1;
    bool ownGroup = false;
    Fd output;
};

/// Starts `path` with `args`, its output into a pipe whose read end it hands back
/// (non-blocking). The failure's text names the program.
Result<Child> spawnChild(const std::string& path, std::string_view program,
                         const std::vector<std::string>& args, const RunOptions& options) {
    auto failure = [&path](std::string_view what, int err) {
        return Fail(fmt::format("exec: {}: {}{}", Quote(path), what, ErrnoText(err)));
    };
    // Every descriptor is opened close-on-exec, and the child closes all but its three
    // standard ones besides: workers spawning side by side must not hold each other's
    // pipes open, nor inherit what a library opened without the flag.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return failure("pipe: ", errno);
    Child child;
    child.output = Fd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull) return failure("/dev/null: ", errno);
    // Only our end is non-blocking, so the child's output stays an ordinary stream.
    const int fl = ::fcntl(child.output.get(), F_GETFL);
    if (fl < 0 || ::fcntl(child.output.get(), F_SETFL, fl | O_NONBLOCK) != 0) return failure("pipe: ", errno);

    // A group of its own lets a stop reach what the program started too. A program
    // that may ask on the terminal stays in ours instead: in a group of its own it
    // would be a background job there, and reading the terminal would stop it.
    child.ownGroup = options.newSession || !options.sharesTerminal || !hasControllingTerminal();
    SpawnSetup setup;
    if (int rc = setup.Prepare(devNull.get(), writeEnd.get(), options.inheritFd, options.newSession,
                               child.ownGroup);
        rc != 0)
        return failure("spawn: ", rc);

    std::vector<std::string> argStore;
    argStore.reserve(args.size() + 1);
    argStore.emplace_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argStore.size() + 1);
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    std::vector<char*> envp = childEnvironment(options.env, envStore);

    int rc = detail::StartChild(
        [&](pid_t& started) {
            return ::posix_spawn(&started, path.c_str(), setup.actions(), setup.attr(), argv.data(),
                                 envp.empty() ? environ : envp.data());
        },
        child.ownGroup, child.pid, child.slot);
    if (rc == ECANCELED)
        return Fail(fmt::format("exec: {}: não iniciado: o trabalho que o pediu foi encerrado", Quote(path)));
    if (rc != 0) return failure("", rc);
    // Should this process be killed outright (SIGKILL), no signal handler stops the
    // child: the reaper does.
    detail::ReaperWatch(child.pid, child.ownGroup);
    return child;
}

/// Reads the child's output until it has ended (or, without pidfd support, until
/// the pipe's end) or `deadline` has passed; true when the deadline ended it.
bool collectOutput(const Child& child, std::optional<Clock::time_point> deadline, OutputBuffer& out) {
    // Watching the child's exit as well as the pipe: a program that leaves a background
    // process holding its output open must not keep us waiting after it has ended.
    // (Through syscall: this C library's <sys/pidfd.h> lacks C++ linkage.)
    Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    const int readFd = child.output.get();
    bool pipeOpen = true;
    // A child that closes its output early is still held to its deadline.
    while (pipeOpen || exitFd) {
        int waitMs = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                // An exit that came in just as time ran out is still an exit.
                if (!exited(child.pid)) return true;
                if (pipeOpen) drain(readFd, out, pipeCapacityReads);
                return false;
            }
            waitMs = static_cast<int>(left.count());
        }
        pollfd fds[2] = {{pipeOpen ? readFd : -1, POLLIN, 0}, {exitFd.get(), POLLIN, 0}};
        int n = ::poll(fds, exitFd ? 2 : 1, waitMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) continue;  // the deadline check above ends the wait
        if (fds[0].revents != 0) pipeOpen = drain(readFd, out);
        if (exitFd && fds[1].revents != 0) {
            // The child has ended: what it wrote is all in the pipe already.
            if (pipeOpen) drain(readFd, out, pipeCapacityReads);
            return false;
        }
    }
    return false;
}

/// Kills the child first when it outran its time, then reaps it: its exit as an
/// error value.
Result<void> reap(const Child& child, const std::string& path, const RunOptions& options, bool timedOut) {
    if (timedOut) ::kill(child.ownGroup ? -child.pid : child.pid, SIGKILL);
    // Reaped only once unregistered: until then its pid and group id cannot be reused
    // under a signal handler that is stopping it.
    waitExited(child.pid);
    detail::ReaperForget(child.pid);
    detail::ChildEnded(child.slot);
    int status = 0;
    if (waitChild(child.pid, status) < 0)
        return Fail(fmt::format("exec: {}: wait: {}", Quote(path), ErrnoText(errno)));
    if (timedOut) {
        return std::unexpected(Error::Wrapping(fmt::format("o programa {} não terminou em {} e foi encerrado",
                                                           Quote(path), DurationText(*options.timeout)),
                                               ErrTimedOut));
    }
    return exitStatus(status);
}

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
    Result<Child> child = spawnChild(*path, program, args, options);
    if (!child) {
        result.status = std::unexpected(child.error());
        return result;
    }
    std::optional<Clock::time_point> deadline;
    if (options.timeout) deadline = Clock::now() + *options.timeout;
    OutputBuffer out(options.maxOutput.value_or(std::string::npos), options.keepTail);
    const bool timedOut = collectOutput(*child, deadline, out);
    result.status = reap(*child, *path, options, timedOut);
    std::tie(result.output, result.dropped) = std::move(out).Finish();
    return result;
}

}  // namespace orvanta::support
