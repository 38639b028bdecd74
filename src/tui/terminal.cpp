#include "tui/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace orvanta::tui {

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handlers may touch: fixed-size plain data and lock-free atomics.
struct Emergency {
    std::atomic<bool> armed{false};
    int inFd = -1;
    int outFd = -1;
    termios saved{};
    char bytes[256] = {};
    std::size_t len = 0;
};
Emergency gEmergency;
std::atomic<int> gResizeWriteFd{-1};
std::atomic<bool> gInUse{false};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");

void writeAllRaw(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

extern "C" void onFatalSignal(int sig) {
    int savedErrno = errno;
    if (gEmergency.armed.exchange(false)) {
        writeAllRaw(gEmergency.outFd, gEmergency.bytes, gEmergency.len);
        tcsetattr(gEmergency.inFd, TCSANOW, &gEmergency.saved);
    }
    // SA_RESETHAND has put the default action back: the signal now ends the
    // process as it would have without us.
    raise(sig);
    errno = savedErrno;
}

extern "C" void onResize(int) {
    int savedErrno = errno;
    int fd = gResizeWriteFd.load();
    if (fd >= 0) {
        char c = 'r';
        [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    }
    errno = savedErrno;
}

/// Blocks the fatal signals on this thread for its lifetime, so that the
/// emergency copy of the undo is never read while it is being changed.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kFatalSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_;
};

support::Error sysError(std::string_view prefix, int err) {
    return support::Errorf("{}{}", prefix, std::strerror(err));
}

}  // namespace

support::Result<std::unique_ptr<Terminal>> Terminal::Open(const ProgramOptions& options) {
    if (gInUse.exchange(true)) return support::Fail("o terminal já está em uso por outra tela");
    SignalBlock block;
    std::unique_ptr<Terminal> t(new Terminal());
    t->undo_.push_back([] { gInUse = false; });

    if (options.ttyFd >= 0) {
        if (!isatty(options.ttyFd)) {
            t->Restore();
            return support::Fail("não foi possível abrir o terminal: o descritor dado não é um terminal");
        }
        t->inFd_ = t->outFd_ = options.ttyFd;
    } else {
        if (isatty(STDIN_FILENO)) {
            t->inFd_ = STDIN_FILENO;
        } else {
            int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                int err = errno;
                t->Restore();
                return support::Fail(sysError("não foi possível abrir o terminal: /dev/tty: ", err));
            }
            t->inFd_ = fd;
            t->undo_.push_back([fd] { ::close(fd); });
        }
        // Drawing goes to standard output when it is the terminal, else to the
        // terminal itself, never into a file or pipe.
        t->outFd_ = isatty(STDOUT_FILENO) ? STDOUT_FILENO : t->inFd_;
    }

    termios saved{};
    if (tcgetattr(t->inFd_, &saved) != 0) {
        int err = errno;
        t->Restore();
        return support::Fail(sysError("não foi possível preparar o terminal: ", err));
    }

    if (pipe2(t->resizePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        t->Restore();
        return support::Fail(sysError("não foi possível preparar o terminal: ", err));
    }
    int* pipeFds = t->resizePipe_;
    t->undo_.push_back([pipeFds] {
        gResizeWriteFd = -1;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
    });
    gResizeWriteFd = t->resizePipe_[1];

    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    fatal.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&fatal.sa_mask);
    struct sigaction resize {};
    resize.sa_handler = onResize;
    resize.sa_flags = SA_RESTART;
    sigemptyset(&resize.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) {
        struct sigaction old {};
        sigaction(sig, sig == SIGWINCH ? &resize : &fatal, &old);
        t->undo_.push_back([sig, old] { sigaction(sig, &old, nullptr); });
    }

    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(t->inFd_, TCSANOW, &raw) != 0) {
        int err = errno;
        t->Restore();
        return support::Fail(sysError("não foi possível preparar o terminal: ", err));
    }
    int in = t->inFd_;
    t->undo_.push_back([in, saved] { tcsetattr(in, TCSADRAIN, &saved); });

    std::string emergencyWrites;  // the undo of every write below, in reverse order
    auto change = [&](std::string_view apply, std::string_view undo) {
        writeAllRaw(t->outFd_, apply.data(), apply.size());
        int out = t->outFd_;
        std::string u(undo);
        t->undo_.push_back([out, u] { writeAllRaw(out, u.data(), u.size()); });
        emergencyWrites.insert(0, undo);
    };
    if (options.altScreen) change("\x1b[?1049h", "\x1b[?1049l");
    change("\x1b[?25l", "\x1b[?25h");
    change("\x1b[?2004h", "\x1b[?2004l");
    // In place, the renderer keeps the cursor on the frame's last line: a new
    // line leaves the frame above the shell's prompt.
    if (!options.altScreen) emergencyWrites.insert(0, "\r\n");

    gEmergency.inFd = t->inFd_;
    gEmergency.outFd = t->outFd_;
    gEmergency.saved = saved;
    gEmergency.len = std::min(emergencyWrites.size(), sizeof gEmergency.bytes);
    std::memcpy(gEmergency.bytes, emergencyWrites.data(), gEmergency.len);
    gEmergency.armed = true;
    return t;
}

Terminal::~Terminal() {
    Restore();
}

void Terminal::Restore(std::string_view last) {
    if (restored_) return;
    restored_ = true;
    SignalBlock block;
    gEmergency.armed = false;
    if (!last.empty() && outFd_ >= 0) writeAllRaw(outFd_, last.data(), last.size());
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
    undo_.clear();
}

void Terminal::TakeResize() {
    char buf[64];
    while (::read(resizePipe_[0], buf, sizeof buf) > 0) {
    }
}

WindowSizeMsg Terminal::Size() const {
    winsize ws{};
    if ((ioctl(outFd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) && ioctl(inFd_, TIOCGWINSZ, &ws) != 0)
        ws = {};
    if (ws.ws_col == 0 || ws.ws_row == 0) return {80, 24};
    return {ws.ws_col, ws.ws_row};
}

support::Result<void> Terminal::Write(std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t len = bytes.size();
    while (len > 0) {
        ssize_t n = ::write(outFd_, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return support::Fail(sysError("erro ao escrever no terminal: ", n < 0 ? errno : EIO));
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace orvanta::tui
