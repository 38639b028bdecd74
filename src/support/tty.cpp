#include "support/tty.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace orvanta::support {

namespace {

constexpr std::array<int, 3> handledSignals{SIGINT, SIGTERM, SIGHUP};

// The state a signal handler may touch: plain data written before the handlers are
// installed, and one lock-free flag that makes the restore happen exactly once.
struct termios savedTermios {};
int savedFd = -1;
std::atomic<bool> restorePending{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::array<struct sigaction, handledSignals.size()> previousActions{};
std::array<bool, handledSignals.size()> installed{};

void restoreTerminal() noexcept {
    if (restorePending.exchange(false)) tcsetattr(savedFd, TCSANOW, &savedTermios);
}

extern "C" void onSignal(int sig) {
    const int savedErrno = errno;
    restoreTerminal();
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        if (handledSignals[i] == sig) sigaction(sig, &previousActions[i], nullptr);
    }
    // The signal is blocked while its handler runs, so this one stays pending and is
    // delivered on return under the previous disposition: by default the process
    // ends exactly as it would have without us, only with echo back on.
    raise(sig);
    errno = savedErrno;
}

/// Echo off on a terminal for the life of the object, with a restore that also
/// runs from the signal handlers above.
class EchoOff {
public:
    EchoOff() = default;
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    Result<void> begin(int fd) {
        struct termios current {};
        if (tcgetattr(fd, &current) != 0) {
            return Fail(Errorf("não foi possível ler o modo do terminal: {}", std::strerror(errno)));
        }
        savedTermios = current;
        savedFd = fd;
        restorePending.store(true);
        // Handlers go in before echo goes off, so no moment exists in which a
        // signal could leave the terminal silent.
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < handledSignals.size(); ++i) {
            struct sigaction old {};
            sigaction(handledSignals[i], nullptr, &old);
            // A signal the caller chose to ignore stays ignored.
            if (old.sa_handler == SIG_IGN) continue;
            previousActions[i] = old;
            installed[i] = sigaction(handledSignals[i], &action, nullptr) == 0;
        }
        active_ = true;

        struct termios hidden = current;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        hidden.c_lflag |= ICANON | ISIG;
        hidden.c_iflag |= ICRNL;
        if (tcsetattr(fd, TCSANOW, &hidden) != 0) {
            return Fail(Errorf("não foi possível desligar o eco do terminal: {}", std::strerror(errno)));
        }
        return {};
    }

    ~EchoOff() {
        if (!active_) return;
        restoreTerminal();
        for (std::size_t i = 0; i < handledSignals.size(); ++i) {
            if (installed[i]) sigaction(handledSignals[i], &previousActions[i], nullptr);
            installed[i] = false;
        }
    }

private:
    bool active_ = false;
};

}  // namespace

bool IsTerminal(int fd) {
    return isatty(fd) == 1;
}

Result<std::string> ReadHiddenLine(int fd) {
    EchoOff echoOff;
    if (auto r = echoOff.begin(fd); !r) return Fail(r.error());

    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(Errorf("falha ao ler do terminal: {}", std::strerror(errno)));
        }
        if (n == 0) {
            // End of input after some bytes still gives those bytes, as a line
            // without its end would be taken from a pipe.
            if (line.empty()) return Fail(Error("fim da entrada"));
            break;
        }
        if (c == '\n') break;
        if (c == '\b') {
            // Terminals whose erase key is not ^H pass it through as a byte.
            if (!line.empty()) line.pop_back();
            continue;
        }
        line.push_back(c);
    }
    return line;
}

}  // namespace orvanta::support
