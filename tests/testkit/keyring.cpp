/*
 * Starts a private D-Bus session bus with a gnome-keyring daemon on it, for one test. start()
 * first checks that the three programs exist, then builds a folder tree and a bus configuration.
 * It spawns dbus-daemon and reads the bus address from a pipe. It then spawns gnome-keyring with
 * that address, feeds it a password on stdin, and calls waitForService, which polls the bus until
 * the secrets name has an owner. When any step fails, the constructor stops whatever did start and
 * failure_ keeps the reason; the destructor stops the keyring before the bus. secretTool runs
 * secret-tool with the bus address in its environment.
 */
#include "keyring.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "testkit.hpp"

namespace orvanta::testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// This limit applies separately to the wait for the bus address and to the wait for the service,
// so a slow start can take up to twice this.
constexpr auto startLimit = 10s;

/// argv/envp kept alive across fork; everything the child touches is built here.
struct Command {
    std::vector<std::string> args;
    std::vector<std::string> env;

    // A descriptor of -1 means /dev/null for that stream, and stderr is always /dev/null. argv and
    // envp point into the local copies a and e, which outlive the fork. A failed fork returns -1,
    // which stop() ignores.
    pid_t spawn(int stdinFd, int stdoutFd) const {
        std::vector<std::string> a = args, e = env;
        std::vector<char*> argv = CStrings(a), envp = CStrings(e);
        // O_CLOEXEC closes this descriptor at exec, but the copies dup2 makes onto 0, 1 and 2 lose
        // that flag and stay open.
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The daemons die with the test even when it crashes before its cleanup.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setsid();
            ::dup2(stdinFd >= 0 ? stdinFd : devNull, 0);
            ::dup2(stdoutFd >= 0 ? stdoutFd : devNull, 1);
            ::dup2(devNull, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(devNull);
        return pid;
    }
};

// stop sends SIGTERM, polls every 5 ms for up to 3 seconds, then kills and reaps. Setting pid to
// -1 makes a second call a no-op; this happens when a failed constructor has already stopped the
// daemons and the destructor calls stop again.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    pid = -1;
}

// Looks only in these three fixed folders, not in PATH. It returns an empty string when the
// program is in none of them.
std::string findProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

}  // namespace

Keyring::Keyring() {
    if (!start()) {
        stop(keyring_);
        stop(bus_);
    }
}

Keyring::~Keyring() {
    stop(keyring_);
    stop(bus_);
}

bool Keyring::start() {
    const std::string dbusDaemon = findProgram("dbus-daemon");
    const std::string keyringDaemon = findProgram("gnome-keyring-daemon");
    // secret-tool is checked here, although only secretTool() runs it, so that a test skips up
    // front rather than failing later.
    if (dbusDaemon.empty() || keyringDaemon.empty() || findProgram("secret-tool").empty()) {
        failure_ = "dbus-daemon, gnome-keyring-daemon or secret-tool is not installed";
        return false;
    }
    const fs::path root = dir_.path();
    for (const char* sub : {"run", "services", "home", "home/data", "home/config", "home/cache"}) {
        fs::create_directories(root / sub);
    }
    // The bus socket lives in run, which is made accessible to the owner alone, replacing whatever
    // mode create_directories gave it.
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    {
        std::ofstream conf(root / "bus.conf");
        // The bus listens on a socket in its own run folder and accepts only EXTERNAL
        // authentication.
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type>\n"
             << "<listen>unix:dir=" << (root / "run").string() << "</listen>\n"
             << "<auth>EXTERNAL</auth>\n"
             // An empty service folder: no daemon of the real system is ever activated.
             << "<servicedir>" << (root / "services").string() << "</servicedir>\n"
             << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }

    int addrPipe[2];
    if (::pipe2(addrPipe, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return false;
    }
    const std::string home = (root / "home").string();
    std::vector<std::string> baseEnv{"HOME=" + home,
                                     "PATH=/usr/bin:/bin",
                                     "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                     "XDG_DATA_HOME=" + home + "/data",
                                     "XDG_CONFIG_HOME=" + home + "/config",
                                     "XDG_CACHE_HOME=" + home + "/cache"};
    Command bus{
        {dbusDaemon, "--config-file=" + (root / "bus.conf").string(), "--print-address=1", "--nofork"},
        baseEnv};
    // The parent closes its write end right after the spawn, so the read below sees end of input
    // once the daemon exits or closes stdout, instead of blocking.
    bus_ = bus.spawn(-1, addrPipe[1]);
    ::close(addrPipe[1]);

    // The first line the daemon prints is its address.
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    // Reads until a newline arrives, since the address may come in several chunks. Each poll waits
    // only for the time left before the shared deadline.
    while (address_.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{addrPipe[0], POLLIN, 0};
        // Gives up on the deadline, on a poll error, or on a poll that times out.
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        const ssize_t n = ::read(addrPipe[0], buf, sizeof buf);
        // A return of 0 means the daemon closed stdout before printing a whole line.
        if (n <= 0) break;
        address_.append(buf, static_cast<std::size_t>(n));
    }
    ::close(addrPipe[0]);
    if (address_.find('\n') == std::string::npos) {
        failure_ = "the private dbus-daemon did not start";
        return false;
    }
    // Keeps only the first line; anything printed after the newline is dropped.
    address_.resize(address_.find('\n'));

    int pwPipe[2];
    if (::pipe2(pwPipe, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return false;
    }
    std::vector<std::string> keyringEnv = baseEnv;
    keyringEnv.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    Command daemon{{keyringDaemon, "--foreground", "--unlock", "--components=secrets"}, keyringEnv};
    // The keyring gets the base environment plus the private bus address, so it registers on that
    // bus and on no other.
    keyring_ = daemon.spawn(pwPipe[0], -1);
    ::close(pwPipe[0]);
    // --unlock reads the login keyring's password up to end of input, and creates
    // that keyring, unlocked, when it does not exist yet.
    const char password[] = "orvanta-test";
    // The terminating NUL is not written. Closing the write end on the next line is what ends the
    // input that --unlock waits for.
    [[maybe_unused]] ssize_t w = ::write(pwPipe[1], password, sizeof password - 1);
    ::close(pwPipe[1]);

    // Set before waitForService because the dbus-send job there names no bus address of its own
    // and relies on --session.
    env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
    if (!waitForService()) {
        failure_ = "gnome-keyring-daemon did not come up on the private bus";
        return false;
    }
    return true;
}

// Each round asks the bus whether org.freedesktop.secrets has an owner, then checks whether the
// keyring has exited, then sleeps 20 ms. Without dbus-send it can only watch for that exit, so it
// returns false at the deadline.
bool Keyring::waitForService() {
    const std::string dbusSend = findProgram("dbus-send");
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        RunSpec job;
        job.timeout = 3s;
        if (!dbusSend.empty()) {
            job.args = {"--session",
                        "--print-reply",
                        "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner",
                        "string:org.freedesktop.secrets"};
            if (Run(dbusSend, job).out.find("boolean true") != std::string::npos) return true;
        }
        int status = 0;
        // A keyring that died is reaped here, and keyring_ becomes -1 so that stop() will not
        // signal a pid that may already belong to another process.
        if (::waitpid(keyring_, &status, WNOHANG) == keyring_) {
            keyring_ = -1;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Looks up secret-tool again on each call and passes the bus address in the job's own environment,
// with a 10 second bound on the run.
RunOutput Keyring::secretTool(const std::vector<std::string>& args, const std::string& input) const {
    RunSpec job;
    job.args = args;
    job.input = input;
    job.timeout = 10s;
    job.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    return Run(findProgram("secret-tool"), job);
}

}  // namespace orvanta::testkit
