#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::tui {

/// One key press, or one bracketed paste. A key has a name, the way screens match
/// keys: "up", "down", "left", "right", "enter", " ", "backspace", "esc", "tab",
/// "ctrl+c", a single character ("q", "é"), with "alt+" in front when Alt was
/// held. A paste has its text instead, held once (a paste may be a mebibyte), and
/// no name, so it never matches a key binding.
struct KeyMsg {
    std::string name;  // empty for a paste
    bool paste = false;
    std::string text{};  // the pasted text; empty for a key

    static KeyMsg Paste(std::string pasted) { return KeyMsg{{}, true, std::move(pasted)}; }

    /// How the key is shown (in logs, in tests): its name, or a paste's text in
    /// brackets ("[texto]").
    std::string Shown() const { return paste ? "[" + text + "]" : name; }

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
///
/// A bracketed paste never holds the keyboard: it ends at its end marker, or when
/// no byte has come for `PasteTimeout` (a start whose end was lost), and what came
/// is delivered as the paste. A paste that reaches `MaxPaste` is delivered at once;
/// the rest of it, up to its end marker or the quiet time, is dropped rather than
/// read as keys.
class KeyDecoder {
public:
    using Millis = std::chrono::milliseconds;
    static constexpr Millis EscTimeout{50};
    /// The quiet time that ends a paste whose end marker does not come. Longer than
    /// any gap inside a real paste, even over a slow remote link.
    static constexpr Millis PasteTimeout{1000};
    /// A paste longer than this is cut: the rest is dropped, not queued.
    static constexpr std::size_t MaxPaste = 1 << 20;

    /// Adds the bytes read at `now` (any monotonic clock) and returns the keys
    /// they complete, in order.
    std::vector<KeyMsg> Feed(std::string_view bytes, Millis now);

    /// Settles what waited long enough by `now`: a lone ESC becomes "esc",
    /// ESC and one more byte become an "alt+" key, an unfinished sequence is dropped,
    /// a paste without its end is delivered with what came.
    std::vector<KeyMsg> Expire(Millis now);

    /// When the waiting bytes must be settled with `Expire`; nullopt when none wait.
    /// Inside a paste: `PasteTimeout` after its last byte.
    std::optional<Millis> Deadline() const;

private:
    enum class Parse { Key, Skip, More };
    Parse parseOne(std::string_view in, bool final, std::size_t& used, KeyMsg& key) const;
    // `parseEscape` hands a sequence to the parser of its introducer ("ESC [", "ESC O",
    // or ESC before a key).
    Parse parseEscape(std::string_view in, bool final, std::size_t& used, KeyMsg& key) const;
    static Parse parseCsi(std::string_view in, bool final, std::size_t& used, KeyMsg& key);
    static Parse parseSs3(std::string_view in, bool final, std::size_t& used, KeyMsg& key);
    Parse parseAlt(std::string_view in, bool final, std::size_t& used, KeyMsg& key) const;
    void drain(bool final, std::vector<KeyMsg>& out);
    void drainPaste(std::vector<KeyMsg>& out);

    void endPaste(std::vector<KeyMsg>& out);

    std::string pending_;
    Millis pendingSince_{0};
    bool inPaste_ = false;
    bool pasteDelivered_ = false;  // cut at MaxPaste: the rest of it is dropped
    Millis pasteLastByte_{0};
    std::string paste_;
};

}  // namespace orvanta::tui
