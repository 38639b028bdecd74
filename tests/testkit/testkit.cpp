/*
 * Shared test helpers: temporary folders and homes, scoped environment changes, running a program
 * with captured output, and finding programs and preparing a git origin. `Run` is the core: it
 * spawns the program in a new session with its three standard streams on pipes, feeds stdin,
 * collects stdout and stderr until both close or the timeout passes, then reaps the child.
 * `ScopedEnv` records the first value of each name it changes and restores it on destruction;
 * `TempHome` uses it to redirect HOME and the XDG folders.
 */
#include "testkit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <stdexcept>

extern char** environ;

namespace orvanta::testkit {

// The pointers point into `strings`, which must outlive the result and stay unchanged; the
// trailing null ends an argv or envp array.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string ReadFile(const std::filesystem::path& path) {
    // Through a stream buffer copy, which ends at a read error (a /proc file of a
    // process that has gone) where reading by iterator would throw.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created folder's name.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvanta-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests take permissions away to provoke failures; give them back so removal works.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked folders are skipped so targets outside the folder keep their permissions.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Only the first value is saved: after set("A","1") and set("A","2"), destruction brings back A's
// value from before both.
void ScopedEnv::remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
}

// Only names changed through this object are touched; an unset original is removed again.
ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

TempHome::TempHome() {
    env_.set("HOME", dir_.path().string());
    for (const char* sub : {"config", "cache", "data"}) fs::create_directories(dir_.path() / sub);
    env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    env_.set("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
}

// Entries without "=" are dropped; the result has one entry per name, sorted by name, with
// `changes` applied over the inherited values.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : changes) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

RunOutput Run(const std::string& program, const RunSpec& job) {
    int inPipe[2], outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child; the dup2 copies on 0, 1 and 2 do not carry
    // the flag, so only those stay open across exec.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (job.cwd) posix_spawn_file_actions_addchdir_np(&actions, job.cwd->c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session has no controlling terminal: the program under test cannot
    // reach the developer's terminal through /dev/tty.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), job.args.begin(), job.args.end());
    std::vector<char*> argv = CStrings(argvStore);
    auto envStore = EnvironmentWith(job.env);
    std::vector<char*> envp = CStrings(envStore);

    pid_t pid = 0;
    // posix_spawn takes `program` as a path and does not search PATH.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent drops the child's ends so that stdout and stderr report end-of-file once the
    // child and everything it started have closed theirs.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }

    RunOutput result;
    std::size_t written = 0;
    int inFd = inPipe[1];
    // Empty input closes stdin at once, so the child sees end-of-file; otherwise the write end is
    // non-blocking so a full pipe cannot stall the loop.
    if (job.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() + job.timeout;
    bool outOpen = true, errOpen = true;
    // With SIGPIPE ignored, writing to a child that has exited fails with an error instead of
    // ending the test process; the setting stays for the whole process.
    signal(SIGPIPE, SIG_IGN);
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // On timeout the child is killed and reading stops; waitpid below then reaps it.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll simply polls again; any other error ends the loop.
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, job.input.data() + written, job.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A failed write, or the last byte written, closes stdin.
                if (w < 0 || written == job.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            bool isOut = fds[i].fd == outPipe[0];
            if (r > 0) {
                (isOut ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
            } else {
                (isOut ? outOpen : errOpen) = false;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A killed child reports 128 + its signal: SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string CliPath() {
    return ORVANTA_BINARY;
}

RunOutput RunCli(const RunSpec& job) {
    return Run(CliPath(), job);
}

// Empty PATH entries are skipped; the first executable match wins, and "" means none was found.
std::string FindProgram(const std::string& name) {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        fs::path candidate = fs::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// unshare puts the program in a new user namespace where it runs as StrangerUid, an id that must
// have no user-database entry. The search for unshare runs once per process.
Invocation CliAsStranger(std::vector<std::string> args) {
    static const std::string unshare = FindProgram("unshare");
    EXPECT_FALSE(unshare.empty()) << "unshare (util-linux) is needed";
    EXPECT_EQ(::getpwuid(StrangerUid), nullptr) << "user id " << StrangerUid << " has an entry";
    Invocation inv{unshare,
                   {"--user", "--map-user=" + std::to_string(StrangerUid),
                    "--map-group=" + std::to_string(StrangerUid), CliPath()}};
    inv.args.insert(inv.args.end(), args.begin(), args.end());
    return inv;
}

// Makes a bare repository, clones it, commits a README and pushes it, with git's HOME and global
// config under `root` and the system config off. The result is the bare repository's path, or ""
// after any failed step, which is also reported as a test failure.
std::string MakeOriginRepo(const fs::path& root) {
    const std::string git = FindProgram("git");
    EXPECT_FALSE(git.empty()) << "git is needed: scripts/install-deps.sh installs it";
    if (git.empty()) return {};
    std::ofstream(root / ".gitconfig") << TestGitConfig;
    const fs::path origin = root / "origin.git";
    const fs::path scratch = root / "scratch";
    auto run = [&](std::vector<std::string> args, const fs::path& cwd) {
        RunSpec job;
        job.args = std::move(args);
        job.env = {{"HOME", root.string()},
                   {"GIT_CONFIG_GLOBAL", (root / ".gitconfig").string()},
                   {"GIT_CONFIG_NOSYSTEM", "1"}};
        job.timeout = std::chrono::seconds(30);
        job.cwd = cwd;
        auto out = Run(git, job);
        EXPECT_EQ(out.status, 0) << "git " << job.args.front() << ": " << out.out << out.err;
        return out.status == 0;
    };
    if (!run({"init", "-q", "--bare", origin.string()}, root)) return {};
    if (!run({"clone", "-q", origin.string(), scratch.string()}, root)) return {};
    std::ofstream(scratch / "README.md") << "# orvanta\n";
    if (!run({"add", "README.md"}, scratch) || !run({"commit", "-q", "-m", "primeiro"}, scratch) ||
        !run({"push", "-q", "origin", "HEAD"}, scratch))
        return {};
    return origin.string();
}

void WriteScript(const fs::path& path, const std::string& body) {
    {
        std::ofstream f(path);
        f << body;
    }
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace orvanta::testkit
