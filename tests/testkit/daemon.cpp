/*
 * Starts and stops real server programs for tests, plus small helpers for preparing them. The
 * Daemon constructor wraps argv in unshare, which maps the caller to StrangerUid in a user
 * namespace, and setpriv, which sets a parent-death SIGTERM. It then forks, gives the child its
 * own process group with stdin from /dev/null and stdout and stderr appended to the log, and
 * execs. Stop signals that whole group and reaps the leader. WaitListening polls a loopback
 * connect until it succeeds and fails early if the server ends; LogTail supplies the log's last
 * lines for errors. FreePorts, RunOrThrow, Fill, WriteFile and ReadLines are independent helpers.
 */
#include "daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "testkit.hpp"

namespace orvanta::testkit {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

/// True once `pid` (a child of ours) has ended and been reaped, within `limit`.
bool reapWithin(pid_t pid, milliseconds limit) {
    for (auto until = steady_clock::now() + limit;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means the process was already reaped elsewhere, for example by WaitListening, so
        // it counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (steady_clock::now() > until) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

bool connects(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string RequireProgram(const std::string& path, const std::string& package) {
    if (::access(path.c_str(), X_OK) != 0)
        throw ServerError(path + " is missing: scripts/install-deps.sh installs it (package " + package +
                          ")");
    return path;
}

Daemon::Daemon(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env,
               fs::path log)
    : name_(fs::path(argv.at(0)).filename().string()), log_(std::move(log)) {
    const std::string unshare = FindProgram("unshare");
    const std::string setpriv = FindProgram("setpriv");
    if (unshare.empty() || setpriv.empty()) throw ServerError("unshare and setpriv (util-linux) are needed");
    if (::access(argv[0].c_str(), X_OK) != 0) throw ServerError(argv[0] + " is missing");
    // The parent-death signal is set by setpriv, after unshare has changed the
    // credentials (a change that would clear one set earlier); exec keeps it.
    std::vector<std::string> full{unshare,
                                  "--user",
                                  "--map-user=" + std::to_string(StrangerUid),
                                  "--map-group=" + std::to_string(StrangerUid),
                                  setpriv,
                                  "--pdeathsig",
                                  "TERM",
                                  "--"};
    // The server's own arguments follow "--", so setpriv does not read them as options.
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args = CStrings(full);
    auto envStore = EnvironmentWith(env);
    // The pointer arrays are built before the fork, so the child does not allocate between fork
    // and exec; they point into `full` and `envStore`, which live to the end of this constructor.
    std::vector<char*> envp = CStrings(envStore);

    // Both descriptors are close-on-exec, but the dup2 copies onto 0, 1 and 2 are not, so only the
    // standard streams reach the server.
    int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) throw ServerError("cannot open the log of " + name_);
    // The parent's pid is read before the fork so the child can check, after setting its death
    // signal, that this parent is still its parent.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw ServerError("fork failed for " + name_);
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl would never deliver the signal; a changed parent pid
        // shows that, and the child exits at once.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(full[0].c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    // Set from both sides, so that the group exists before either goes on.
    ::setpgid(pid_, pid_);
    ::close(out);
    ::close(in);
}

Daemon::~Daemon() {
    Stop();
}

void Daemon::Stop() {
    // pid_ is -1 after the first stop, so the destructor after an explicit Stop does nothing.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (!reapWithin(pid_, std::chrono::seconds(5))) {
        ::kill(-pid_, SIGKILL);
        reapWithin(pid_, std::chrono::seconds(5));
    }
    // Workers that outlived their master (nginx's) are in the same group.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

void Daemon::WaitListening(int port, milliseconds timeout) const {
    for (auto until = steady_clock::now() + timeout;;) {
        int status = 0;
        // An ended server is reported at once with its log tail instead of after the full timeout.
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_)
            throw ServerError(name_ + " ended before listening on port " + std::to_string(port) + ":\n" +
                              LogTail());
        if (connects(port)) return;
        if (steady_clock::now() > until)
            throw ServerError(name_ + " did not listen on port " + std::to_string(port) + " in time:\n" +
                              LogTail());
        std::this_thread::sleep_for(milliseconds(20));
    }
}

std::string Daemon::LogTail() const {
    auto lines = ReadLines(log_);
    std::string out;
    // Starts 20 lines from the end; a shorter log is returned whole.
    for (std::size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

// Binding to port 0 lets the kernel choose. All sockets stay bound until the loop ends, so no port
// repeats, and all are closed before returning.
std::vector<int> FreePorts(std::size_t count) {
    std::vector<int> fds, ports;
    for (std::size_t i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            // On any failure, every socket opened so far is closed before the throw.
            for (int f : fds) ::close(f);
            if (fd >= 0) ::close(fd);
            throw ServerError("no free port on 127.0.0.1");
        }
        fds.push_back(fd);
        ports.push_back(ntohs(addr.sin_port));
    }
    for (int f : fds) ::close(f);
    return ports;
}

void RunOrThrow(const std::vector<std::string>& argv, const fs::path& cwd) {
    std::string program = argv.at(0);
    // A bare name is looked up on PATH; a name with a slash is used as given.
    if (program.find('/') == std::string::npos) program = FindProgram(program);
    if (program.empty()) throw ServerError(argv[0] + " is not on PATH");
    RunSpec job;
    job.args.assign(argv.begin() + 1, argv.end());
    job.timeout = std::chrono::seconds(30);
    if (!cwd.empty()) job.cwd = cwd;
    auto r = Run(program, job);
    // A run that timed out counts as a failure even when its status is 0.
    if (r.status != 0 || r.timedOut) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        throw ServerError(line + "failed (" + std::to_string(r.status) + "):\n" + r.out + r.err);
    }
}

std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string mark = "@" + name + "@";
        // The search goes on after the inserted value, so a value containing its own mark is not
        // replaced again. Names are processed in map order, so a value inserted for an earlier
        // name can still be filled by a later one. Example: {PORT: "8080"} turns "listen @PORT@;"
        // into "listen 8080;".
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

void WriteFile(const fs::path& path, const std::string& text, unsigned mode) {
    {
        // The inner scope closes the stream, flushing it, before chmod runs; an existing file is
        // truncated.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << text;
        // The stream state is checked after the write, so an open or write failure is reported.
        if (!f) throw ServerError("cannot write " + path.string());
    }
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    // A missing file fails the first getline, so the result is empty.
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

}  // namespace orvanta::testkit
