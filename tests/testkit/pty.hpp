#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::testkit {

/// A 24-bit colour as a terminal cell shows it.
struct Rgb {
    unsigned char r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

/// One cell of the emulated screen.
struct Cell {
    std::string text;  // the glyph as UTF-8, " " for an empty cell
    int width = 1;     // 2 for a wide glyph (the next cell is its right half)
    bool bold = false;
    bool italic = false;
    std::optional<Rgb> fg;  // nullopt: the terminal's default colour
    std::optional<Rgb> bg;
};

/// A terminal emulator (libvterm) that bytes are fed into and whose screen is
/// read back as a person would read it. Tracks the alternate screen and the
/// cursor's visibility as the program switches them.
class VtScreen {
public:
    VtScreen(int cols, int rows);
    ~VtScreen();
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    void Feed(std::string_view bytes);
    void Resize(int cols, int rows);

    /// Every row as text, trailing blanks removed; the right half of a wide
    /// glyph adds nothing.
    std::vector<std::string> Lines() const;
    /// The rows joined with "\n", trailing empty rows dropped.
    std::string Text() const;
    Cell CellAt(int row, int col) const;
    int Cols() const { return cols_; }
    int Rows() const { return rows_; }

    bool AltScreen() const { return altScreen_; }
    bool CursorVisible() const { return cursorVisible_; }
    /// Cursor position, 0-based.
    int CursorRow() const;
    int CursorCol() const;

    /// Bytes that the emulator answers with (replies to terminal queries).
    void OnReply(void (*fn)(const char* bytes, std::size_t len, void* user), void* user);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int cols_, rows_;
    bool altScreen_ = false;
    bool cursorVisible_ = true;
    friend struct VtCallbacks;
};

/// A pseudo-terminal pair that the test holds itself, for code under test that runs
/// in this process on the slave end: the test writes to the master and reads what
/// is drawn back through an emulator of the same size. All waits are bounded.
class PtyPair {
public:
    using ms = std::chrono::milliseconds;

    /// Throws std::runtime_error when no pair can be had.
    PtyPair(int cols, int rows);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return master_; }
    int Slave() const { return slave_; }
    VtScreen& Screen() { return screen_; }

    /// Reads output for about `duration`, feeding it to the screen.
    void Pump(ms duration);
    /// Reads output until `text` is on the screen; false after `timeout`.
    bool WaitFor(std::string_view text, ms timeout = ms(5000));
    /// Writes all of `bytes` to the terminal's input; false when it could not.
    bool Send(std::string_view bytes);

private:
    int master_ = -1;
    int slave_ = -1;
    VtScreen screen_;
};

/// What to start in a pseudo-terminal.
struct PtySpec {
    std::string program{};  // empty: the built orvanta-cli
    std::vector<std::string> args{};
    /// Changes to the test process's environment: a value sets, nullopt unsets.
    /// TERM defaults to xterm-256color.
    std::map<std::string, std::optional<std::string>> env{};
    int cols = 80;
    int rows = 24;
};

/// A program started in a new session on a new pseudo-terminal, which becomes its
/// controlling terminal. Everything it writes is fed into a VtScreen. The child is
/// killed when the session ends while it still runs. All waits are bounded.
class PtySession {
public:
    using ms = std::chrono::milliseconds;

    explicit PtySession(const PtySpec& job);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    /// Writes raw bytes to the program's terminal input.
    void Write(std::string_view bytes);
    /// Writes the bytes of a named key as an xterm sends them: "up", "down",
    /// "left", "right", "enter", "esc", "tab", "backspace", "ctrl+c", " ";
    /// any other name is written as it is ("q", "é").
    void Key(std::string_view name);

    /// Reads output for about `duration`, feeding it to the screen.
    void Pump(ms duration);
    /// Reads output until `done()` holds; false after `timeout`. For anything the
    /// program shows in its own time (a highlight, a terminal mode), in place of
    /// reading for a while and hoping it has arrived.
    bool WaitUntil(const std::function<bool()>& done, ms timeout = ms(5000));
    /// Reads output until `text` is on the screen; false after `timeout`.
    bool WaitFor(std::string_view text, ms timeout = ms(5000));
    /// Reads output until `text` is no longer on the screen; false after `timeout`.
    bool WaitForGone(std::string_view text, ms timeout = ms(5000));
    /// Waits for the program to end and reads the rest of its output. The exit
    /// status, or 128 + the signal that ended it; nullopt after `timeout`.
    std::optional<int> WaitExit(ms timeout = ms(5000));
    /// Sends a signal to the program.
    void Signal(int sig);
    /// Changes the terminal's size (the program gets SIGWINCH).
    void Resize(int cols, int rows);

    const VtScreen& Screen() const { return *screen_; }
    std::vector<std::string> Lines() const { return screen_->Lines(); }
    std::string Text() const { return screen_->Text(); }
    /// Every byte the program wrote so far.
    const std::string& Output() const { return output_; }
    pid_t Pid() const { return pid_; }

    /// The terminal's own modes as the program left them (read with tcgetattr).
    bool EchoOn() const;
    bool CanonicalOn() const;

private:
    bool readOnce(int timeoutMs);
    void readToEnd();
    void kill();

    std::unique_ptr<VtScreen> screen_;
    std::string output_;
    int master_ = -1;
    int slave_ = -1;  // held open so the terminal's modes outlive the program
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace orvanta::testkit
