#include "support/tty.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/signals.hpp"
#include "support/system.hpp"

namespace orvanta::support {

namespace {

/// Echo off on a terminal for the life of the object. The signal handlers know of
/// it through a TerminalRescue: a signal that ends the process turns echo back on
/// first, and a stop (Ctrl-Z) turns it on for the shell and off again on `fg`,
/// before the next key is read.
class EchoOff {
public:
    EchoOff() = default;
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    Result<void> begin(int fd) {
        struct termios current {};
        if (tcgetattr(fd, &current) != 0) {
            return Fail(Errorf("não foi possível ler o modo do terminal: {}", ErrnoText(errno)));
        }
        // Armed before echo goes off, so no moment exists in which a signal could
        // leave the terminal silent.
        if (auto armed = rescue_.Arm(fd, -1); !armed) return armed;
        fd_ = fd;
        saved_ = current;
        active_ = true;

        struct termios hidden = current;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        hidden.c_lflag |= ICANON | ISIG;
        hidden.c_iflag |= ICRNL;
        // Echo off and the rescue told of it as one step: a signal between the two
        // would find a silent terminal that the rescue cannot put back as it was
        // after a stop, or at all.
        BlockSignals blocked;
        if (tcsetattr(fd, TCSANOW, &hidden) != 0) {
            return Fail(Errorf("não foi possível desligar o eco do terminal: {}", ErrnoText(errno)));
        }
        rescue_.Applied({}, {});
        return {};
    }

    ~EchoOff() {
        if (!active_) return;
        rescue_.Disarm();
        tcsetattr(fd_, TCSANOW, &saved_);
    }

private:
    TerminalRescue rescue_;
    bool active_ = false;
    int fd_ = -1;
    struct termios saved_ {};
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
            return Fail(Errorf("falha ao ler do terminal: {}", ErrnoText(errno)));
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
