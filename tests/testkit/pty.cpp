/*
 * Runs terminal programs under a pseudo-terminal and renders what they print with libvterm.
 * VtScreen wraps a libvterm screen: Feed passes bytes in, CellAt, Lines and Text read the grid
 * back, and the emulator's own replies go to the function that OnReply set. PtyPair opens a bare
 * pty pair and pumps its master into a VtScreen. PtySession forks a child on a new pty, keeps a
 * raw copy of everything it reads in output_ alongside the screen, and sends the screen's replies
 * back through the master as the program's input. Every wait polls the master in short slices, so
 * timeouts hold and the child never stalls on a full buffer.
 */
#include "pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <vterm.h>

#include "testkit.hpp"

extern char** environ;

namespace orvanta::testkit {

namespace {

// Encodes one code point as UTF-8 in one to four bytes. Example: U+00E9 gives 0xC0|(0xE9>>6)=0xC3,
// then 0x80|(0xE9&0x3F)=0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// libvterm marks the right half of a wide glyph with this value.
constexpr uint32_t kWideContinuation = 0xFFFFFFFF;

}  // namespace

// reply and replyUser stay null until OnReply is called, and until then the emulator's replies are
// dropped.
struct VtScreen::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermScreenCallbacks callbacks{};
    void (*reply)(const char*, std::size_t, void*) = nullptr;
    void* replyUser = nullptr;
};

// The two callbacks get different user pointers: settermprop gets the VtScreen, registered with
// the screen callbacks, while output gets the Impl, registered with the output callback. Returning
// 1 tells libvterm that the property was taken.
struct VtCallbacks {
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* self = static_cast<VtScreen*>(user);
        if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = val->boolean != 0;
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = val->boolean != 0;
        return 1;
    }
    static void output(const char* s, size_t len, void* user) {
        auto* impl = static_cast<VtScreen::Impl*>(user);
        if (impl->reply) impl->reply(s, len, impl->replyUser);
    }
};

VtScreen::VtScreen(int cols, int rows) : impl_(std::make_unique<Impl>()), cols_(cols), rows_(rows) {
    impl_->vt = vterm_new(rows, cols);
    vterm_set_utf8(impl_->vt, 1);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    // The alternate screen is enabled so that a program switching to it draws on a grid this class
    // reads, and altScreen_ follows the switch.
    vterm_screen_enable_altscreen(impl_->screen, 1);
    impl_->callbacks.settermprop = &VtCallbacks::settermprop;
    vterm_screen_set_callbacks(impl_->screen, &impl_->callbacks, this);
    vterm_output_set_callback(impl_->vt, &VtCallbacks::output, impl_.get());
    // The reset comes after the callbacks are registered, so the properties it sets already pass
    // through settermprop.
    vterm_screen_reset(impl_->screen, 1);
}

VtScreen::~VtScreen() {
    vterm_free(impl_->vt);
}

void VtScreen::Feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

void VtScreen::Resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    // libvterm takes rows before columns, the opposite of this method's order.
    vterm_set_size(impl_->vt, rows, cols);
}

void VtScreen::OnReply(void (*fn)(const char*, std::size_t, void*), void* user) {
    impl_->reply = fn;
    impl_->replyUser = user;
}

// An empty cell reads as one space. The text stops at a wide-glyph continuation, so a right half
// has empty text. A default colour stays unset; any other colour, palette ones included, is
// converted to RGB.
Cell VtScreen::CellAt(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(impl_->screen, VTermPos{row, col}, &c);
    Cell out;
    out.width = c.width;
    out.bold = c.attrs.bold != 0;
    out.italic = c.attrs.italic != 0;
    if (c.chars[0] == 0) out.text.push_back(' ');
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0 && c.chars[i] != kWideContinuation; ++i)
        appendUtf8(out.text, c.chars[i]);
    auto toRgb = [&](VTermColor color, bool isDefault) -> std::optional<Rgb> {
        if (isDefault) return std::nullopt;
        vterm_screen_convert_color_to_rgb(impl_->screen, &color);
        return Rgb{color.rgb.red, color.rgb.green, color.rgb.blue};
    };
    out.fg = toRgb(c.fg, VTERM_COLOR_IS_DEFAULT_FG(&c.fg));
    out.bg = toRgb(c.bg, VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
    return out;
}

// Each row is built from its cells, with each wide glyph appearing once and trailing spaces cut,
// so a blank row is "". Example: "ab" in a 5-column row gives "ab".
std::vector<std::string> VtScreen::Lines() const {
    std::vector<std::string> lines;
    for (int row = 0; row < rows_; ++row) {
        std::string line;
        for (int col = 0; col < cols_; ++col) {
            VTermScreenCell c{};
            vterm_screen_get_cell(impl_->screen, VTermPos{row, col}, &c);
            if (c.chars[0] == kWideContinuation) continue;
            if (c.chars[0] == 0) {
                line += ' ';
                continue;
            }
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
                appendUtf8(line, c.chars[i]);
            // Skipping the right half here and at the continuation check above both keep a wide
            // glyph from adding anything twice.
            if (c.width == 2) ++col;  // the right half carries nothing
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Trailing blank rows are dropped and the rest joined with '\n' and no final newline; an all-blank
// screen gives "".
std::string VtScreen::Text() const {
    auto lines = Lines();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

int VtScreen::CursorRow() const {
    VTermPos pos{};
    // Positions are zero-based and read from the emulator's state, not from the screen.
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return pos.row;
}

int VtScreen::CursorCol() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return pos.col;
}

namespace {

/// A terminal that understands colours and keys, unless the test names another.
std::vector<std::string> childEnv(std::map<std::string, std::optional<std::string>> changes) {
    // try_emplace keeps any TERM the test named, including one mapped to nullopt to unset it.
    changes.try_emplace("TERM", "xterm-256color");
    return EnvironmentWith(changes);
}

// Loops over partial writes; it stops silently on an error or a zero-byte write. user must point
// to an int holding the descriptor.
void replyToProgram(const char* bytes, std::size_t len, void* user) {
    int fd = *static_cast<int*>(user);
    while (len > 0) {
        ssize_t w = ::write(fd, bytes, len);
        if (w <= 0) return;
        bytes += w;
        len -= static_cast<std::size_t>(w);
    }
}

}  // namespace

PtyPair::PtyPair(int cols, int rows) : screen_(cols, rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    // The window size is set when the pair is opened, so a program started on the slave sees it
    // from its first query.
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
}

PtyPair::~PtyPair() {
    ::close(master_);
    ::close(slave_);
}

// The do-while reads at least once even for a zero duration, in slices of 10 ms.
void PtyPair::Pump(ms duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    do {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char buf[8192];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) screen_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
    } while (std::chrono::steady_clock::now() < until);
}

bool PtyPair::WaitFor(std::string_view text, ms timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Checks before pumping, so text already on screen returns true at once, even with a zero
    // timeout.
    while (screen_.Text().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        Pump(ms(10));
    }
    return true;
}

// Retries after EINTR and after partial writes; any other failure or a zero-byte write gives
// false.
bool PtyPair::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

PtySession::PtySession(const PtySpec& job) : screen_(std::make_unique<VtScreen>(job.cols, job.rows)) {
    // Everything the child needs is built before fork: between fork and exec
    // a threaded process may only make async-signal-safe calls.
    std::string program = job.program.empty() ? CliPath() : job.program;
    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), job.args.begin(), job.args.end());
    std::vector<char*> argv = CStrings(argvStore);
    auto envStore = childEnv(job.env);
    std::vector<char*> envp = CStrings(envStore);

    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(job.cols);
    ws.ws_row = static_cast<unsigned short>(job.rows);
    // forkpty makes the new pty the child's controlling terminal and its stdin, stdout and stderr;
    // the parent keeps only the master.
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
    if (pid_ == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The master is marked close-on-exec so that children started later do not inherit it.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // The parent's own handle on the slave is what readToEnd writes its mark into and what EchoOn
    // and CanonicalOn read the terminal modes from. O_NOCTTY keeps it from becoming the test
    // process's controlling terminal.
    slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Replies such as answers to cursor-position queries go into the master, where the program
    // reads them as input.
    screen_->OnReply(&replyToProgram, &master_);
}

PtySession::~PtySession() {
    kill();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

// Does nothing before a child exists or after it was reaped. Otherwise the result is recorded as
// 128 + SIGKILL, which is 137 on Linux.
void PtySession::kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
}

void PtySession::Write(std::string_view bytes) {
    replyToProgram(bytes.data(), bytes.size(), &master_);
}

// Named keys map to their xterm bytes; any other name is sent as it stands, so Key("q") writes
// "q".
void PtySession::Key(std::string_view name) {
    static const std::map<std::string_view, std::string_view> keys = {
        {"up", "\x1b[A"}, {"down", "\x1b[B"}, {"right", "\x1b[C"},   {"left", "\x1b[D"}, {"enter", "\r"},
        {"esc", "\x1b"},  {"tab", "\t"},      {"backspace", "\x7f"}, {"ctrl+c", "\x03"}, {"space", " "},
    };
    auto it = keys.find(name);
    Write(it != keys.end() ? it->second : name);
}

// POLLHUP counts so that the read runs and reports the end once the child closes its side; that
// read returns 0 or fails, giving false. Each chunk goes into both output_ and the screen.
bool PtySession::readOnce(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int rc = poll(&p, 1, timeoutMs);
    if (rc <= 0 || !(p.revents & (POLLIN | POLLHUP))) return false;
    char buf[8192];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    output_.append(chunk);
    screen_->Feed(chunk);
    return true;
}

// Returns early only when a read finds nothing and the child has already been reaped.
void PtySession::Pump(ms duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        if (!readOnce(static_cast<int>(left)) && status_) return;
    }
}

// done() is checked before each read, and each read waits at most 50 ms, so a condition met
// between reads is seen within that time.
bool PtySession::WaitUntil(const std::function<bool()>& done, ms timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        readOnce(static_cast<int>(std::min<long>(left, 50)));
    }
    return true;
}

bool PtySession::WaitFor(std::string_view text, ms timeout) {
    return WaitUntil([&] { return Text().find(text) != std::string::npos; }, timeout);
}

bool PtySession::WaitForGone(std::string_view text, ms timeout) {
    return WaitUntil([&] { return Text().find(text) == std::string::npos; }, timeout);
}

// The result is the exit code, or 128 plus the signal number, so SIGTERM gives 143. The last
// output is drained before returning. Once the child is reaped, later calls return the stored
// status.
std::optional<int> PtySession::WaitExit(ms timeout) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            readToEnd();
            return status_;
        }
        auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        // Reading keeps the program from blocking on a full terminal buffer.
        readOnce(static_cast<int>(std::min<long>(left, 20)));
    }
}

// The mark is found by its position in output_, not by time, so a slow flush of the program's last
// output is still read in full, within 10 seconds.
void PtySession::readToEnd() {
    // The program is gone, but what it wrote last may still be on its way through
    // the terminal. A mark written behind it from this end comes out after all of
    // it; the emulator ignores it (an unknown OSC), and it is taken out of Output().
    static constexpr std::string_view mark = "\x1b]9999;orvanta-test-end\x07";
    if (::write(slave_, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size())) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::size_t at;
        while ((at = output_.find(mark)) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            readOnce(50);
        if (at != std::string::npos) output_.erase(at, mark.size());
    }
    // Takes in whatever is left after the mark without waiting.
    while (readOnce(0)) {
    }
}

void PtySession::Signal(int sig) {
    // Once the child is reaped its pid may belong to another process, so no signal is sent after
    // that.
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void PtySession::Resize(int cols, int rows) {
    // Output written for the old size is taken in first, as a real terminal would.
    while (readOnce(0)) {
    }
    screen_->Resize(cols, rows);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    // Setting the size on the master makes the kernel send SIGWINCH to the program's foreground
    // process group.
    ioctl(master_, TIOCSWINSZ, &ws);
}

// False also when the modes cannot be read, so false does not prove that echo is off.
bool PtySession::EchoOn() const {
    termios t{};
    if (tcgetattr(slave_, &t) != 0) return false;
    return (t.c_lflag & ECHO) != 0;
}

bool PtySession::CanonicalOn() const {
    termios t{};
    if (tcgetattr(slave_, &t) != 0) return false;
    return (t.c_lflag & ICANON) != 0;
}

}  // namespace orvanta::testkit
