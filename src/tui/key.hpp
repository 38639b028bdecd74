#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::tui {

/// One key press, or one bracketed paste, named the way screens match keys:
/// "up", "down", "left", "right", "enter", " ", "backspace", "esc", "tab",
/// "ctrl+c", a single character ("q", "é"), with "alt+" in front when Alt was
/// held. A paste is named by its text in brackets ("[texto]"), so it never
/// matches a key binding.
struct KeyMsg {
    std::string name;
    bool paste = false;
    std::string text{};  // the pasted text, without brackets

    bool operator==(const KeyMsg&) const = default;
};

/// The terminal's size in columns and rows: sent once at start and on every resize.
struct WindowSizeMsg {
    int width = 0;
    int height = 0;

    bool operator==(const WindowSizeMsg&) const = default;
};

/// Turns the bytes that a terminal sends into key messages. A pure state
/// machine: bytes and the time they arrived go in, keys come out. A lone ESC
/// and an escape sequence start with the same byte; the decoder waits up to
/// `EscTimeout` for the rest of a sequence before it settles for "esc".
class KeyDecoder {
public:
    using Millis = std::chrono::milliseconds;
    static constexpr Millis EscTimeout{50};
    /// A paste longer than this is cut: the rest is dropped, not queued.
    static constexpr std::size_t MaxPaste = 1 << 20;

    /// Adds the bytes read at `now` (any monotonic clock) and returns the keys
    /// they complete, in order.
    std::vector<KeyMsg> Feed(std::string_view bytes, Millis now);

    /// Settles what waited long enough by `now`: a lone ESC becomes "esc",
    /// ESC and one more byte become an "alt+" key, an unfinished sequence is dropped.
    std::vector<KeyMsg> Expire(Millis now);

    /// When the waiting bytes must be settled with `Expire`; nullopt when none wait.
    /// Inside a paste nothing expires: the terminal always sends its end.
    std::optional<Millis> Deadline() const;

private:
    enum class Parse { Key, Skip, More };
    Parse parseOne(std::string_view in, bool final, std::size_t& used, KeyMsg& key) const;
    Parse parseEscape(std::string_view in, bool final, std::size_t& used, KeyMsg& key) const;
    void drain(bool final, std::vector<KeyMsg>& out);
    void drainPaste(std::vector<KeyMsg>& out);

    std::string pending_;
    Millis pendingSince_{0};
    bool inPaste_ = false;
    std::string paste_;
};

}  // namespace orvanta::tui
