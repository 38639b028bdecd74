#include "tui/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ranges>

#include "support/system.hpp"
#include "tui/modes.hpp"

namespace orvanta::tui {

namespace {

support::Error sysError(std::string_view prefix, int err) {
    return support::Errorf("{}{}", prefix, support::ErrnoText(err));
}

}  // namespace

support::Result<std::unique_ptr<Terminal>> Terminal::Open(const ProgramOptions& options) {
    std::unique_ptr<Terminal> t(new Terminal());

    if (options.ttyFd >= 0) {
        if (!isatty(options.ttyFd))
            return support::Fail("não foi possível abrir o terminal: o descritor dado não é um terminal");
        t->inFd_ = t->outFd_ = options.ttyFd;
    } else {
        if (isatty(STDIN_FILENO)) {
            t->inFd_ = STDIN_FILENO;
        } else {
            t->tty_ = support::Fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
            if (!t->tty_)
                return support::Fail(sysError("não foi possível abrir o terminal: /dev/tty: ", errno));
            t->inFd_ = t->tty_.get();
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
    // Before anything changes: from here on a signal puts back what was changed.
    if (auto armed = t->rescue_.Arm(t->inFd_, t->outFd_); !armed) {
        t->Restore();
        return support::Fail(armed.error());
    }

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        t->Restore();
        return support::Fail(sysError("não foi possível preparar o terminal: ", err));
    }
    t->signalRead_ = support::Fd(pipeFds[0]);
    t->signalWrite_ = support::Fd(pipeFds[1]);
    t->resize_.emplace(t->signalWrite_.get());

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
    t->undo_.emplace_back([in, saved] { tcsetattr(in, TCSADRAIN, &saved); });

    // What the signal handlers write: the undo of every write below, in reverse
    // order, and the writes themselves for a continue after a stop.
    std::string leave;
    std::string enter;
    auto change = [&](std::string_view apply, std::string_view undo) {
        support::WriteAll(t->outFd_, apply.data(), apply.size());
        int out = t->outFd_;
        std::string u(undo);
        t->undo_.emplace_back([out, u] {
            if (!support::Ending()) support::WriteAll(out, u.data(), u.size());
        });
        leave.insert(0, undo);
        enter += apply;
    };
    // The cursor is hidden before the alternate screen is entered and shown after it
    // is left: terminals save the cursor's visibility with the screen switch, and a
    // switch made twice (a continue after a stop that we did not see) would save it
    // hidden.
    change(HideCursor, ShowCursor);
    if (options.altScreen) change(EnterAltScreen, LeaveAltScreen);
    change(EnableBracketedPaste, DisableBracketedPaste);
    // In place, the renderer keeps the cursor on the frame's last line: a new
    // line leaves the frame above the shell's prompt.
    if (!options.altScreen) leave.insert(0, "\r\n");
    t->rescue_.Applied(enter, leave, t->signalWrite_.get());
    return t;
}

Terminal::~Terminal() {
    Restore();
}

void Terminal::Restore(std::string_view last) {
    if (restored_) return;
    restored_ = true;
    // The handlers first, so that they never undo what is being undone here.
    rescue_.Disarm();
    // Once a signal is ending the process its handler has put the terminal back.
    if (!last.empty() && outFd_ >= 0 && !support::Ending())
        support::WriteAll(outFd_, last.data(), last.size());
    for (auto& undo : std::views::reverse(undo_)) undo();
    undo_.clear();
    resize_.reset();
    // Last, as the undo steps above still use the terminal and no handler can see
    // the pipe any more.
    signalRead_.reset();
    signalWrite_.reset();
    tty_.reset();
}

bool Terminal::TakeSignals() {
    char buf[64];
    bool continued = false;
    for (ssize_t n; (n = ::read(signalRead_.get(), buf, sizeof buf)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) continued = continued || buf[i] == 'c';
    }
    return continued;
}

bool Terminal::InForeground() const {
    // A terminal that is not ours to control (a test's pseudo-terminal) has no jobs.
    pid_t fg = tcgetpgrp(inFd_);
    return fg < 0 || fg == getpgrp();
}

WindowSizeMsg Terminal::Size() const {
    winsize ws{};
    if ((ioctl(outFd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) && ioctl(inFd_, TIOCGWINSZ, &ws) != 0)
        ws = {};
    if (ws.ws_col == 0 || ws.ws_row == 0) return {80, 24};
    return {ws.ws_col, ws.ws_row};
}

support::Result<void> Terminal::Write(std::string_view bytes) {
    // A signal is ending the process and has put the terminal back: drawing now
    // would land on the shell's screen.
    if (support::Ending()) return {};
    if (!support::WriteAll(outFd_, bytes))
        return support::Fail(sysError("erro ao escrever no terminal: ", errno));
    return {};
}

}  // namespace orvanta::tui
