#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvanta::tui {

/// The keys the decoder tells apart. `Char` is a character key: the character is
/// held beside it (see KeyPress). The space bar is `Space`, not a character.
enum class Key : std::uint8_t {
    Char,
    Space,
    Enter,
    Tab,
    Backspace,
    Esc,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    Insert,
    Delete,
    PgUp,
    PgDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

/// The modifiers held with a key. Ctrl comes with the letters (ctrl+c is Ctrl and
/// the character "c") and with the cursor and function keys; Shift only with
/// those (a shifted letter is its capital).
struct Mods {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;

    bool operator==(const Mods&) const = default;
};

namespace detail {

/// True when `s` is exactly one well-formed UTF-8 character that a screen can
/// show: no control character, no space (that is Key::Space).
constexpr bool isOneCharacter(std::string_view s) {
    if (s.empty() || s.size() > 4) return false;
    auto b = static_cast<unsigned char>(s[0]);
    std::size_t len = b < 0x80                 ? 1
                      : b >= 0xC2 && b <= 0xDF ? 2
                      : b >= 0xE0 && b <= 0xEF ? 3
                      : b >= 0xF0 && b <= 0xF4 ? 4
                                               : 0;
    if (len != s.size()) return false;
    if (len == 1) return b > 0x20 && b != 0x7F;
    for (std::size_t i = 1; i < len; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80 || c > 0xBF) return false;
    }
    // The second byte rules out C1 controls, overlong forms, surrogates and what
    // lies past U+10FFFF.
    auto second = static_cast<unsigned char>(s[1]);
    if (b == 0xC2 && second < 0xA0) return false;
    if ((b == 0xE0 && second < 0xA0) || (b == 0xF0 && second < 0x90)) return false;
    return !((b == 0xED && second > 0x9F) || (b == 0xF4 && second > 0x8F));
}

}  // namespace detail

/// One key press: a key, its modifiers and, for Key::Char, its character (one
/// UTF-8 character, "q" or "é"). A plain value that never allocates. Screens
/// declare the keys they bind with `Key` values, `Char("q")` and `Ctrl('c')`,
/// which are checked when compiled.
class KeyPress {
public:
    // NOLINTNEXTLINE(google-explicit-constructor): a key map reads {Key::Up, Char("k")}
    constexpr KeyPress(Key key, Mods mods = {}) : key_(key), mods_(mods) {}

    /// The character key for `utf8`, which must be one character (isOneCharacter).
    static constexpr KeyPress OfChar(std::string_view utf8, Mods mods = {}) {
        KeyPress press(Key::Char, mods);
        for (std::size_t i = 0; i < utf8.size() && i < press.char_.size(); ++i) press.char_[i] = utf8[i];
        return press;
    }

    constexpr Key Code() const { return key_; }
    constexpr const Mods& Modifiers() const { return mods_; }
    /// The character of a Key::Char; empty for any other key.
    constexpr std::string_view Character() const {
        std::size_t len = 0;
        while (len < char_.size() && char_[len] != '\0') ++len;
        return {char_.data(), len};
    }

    constexpr KeyPress WithAlt() const {
        KeyPress next = *this;
        next.mods_.alt = true;
        return next;
    }

    /// How the key is named in logs and tests: "alt+", "ctrl+", "shift+" for the
    /// modifiers held, in that order, then the key ("up", "enter", " ", "q", "é").
    std::string Shown() const;

    bool operator==(const KeyPress&) const = default;

private:
    Key key_;
    Mods mods_;
    std::array<char, 4> char_{};
};

/// The character key for a literal: Char("q"), Char("A"), Char("é"). Anything but
/// one character that a screen can show does not compile.
consteval KeyPress Char(std::string_view utf8) {
    if (!detail::isOneCharacter(utf8))
        throw "Char takes one printable character; the space bar is Key::Space";
    return KeyPress::OfChar(utf8);
}

/// Ctrl with a letter or one of @ \ ] ^ _, as the terminal sends them: Ctrl('c').
/// Ctrl+h, i, j and m do not compile: the terminal sends them as Backspace, Tab
/// and Enter, so a binding of them could never match.
consteval KeyPress Ctrl(char c) {
    const bool sent = (c >= 'a' && c <= 'z' && c != 'h' && c != 'i' && c != 'j' && c != 'm') || c == '@' ||
                      c == '\\' || c == ']' || c == '^' || c == '_';
    if (!sent) throw "Ctrl takes a letter the terminal sends as one (not h, i, j, m) or one of @ \\ ] ^ _";
    return KeyPress::OfChar(std::string_view(&c, 1), {.ctrl = true});
}

/// A bracketed paste: text, never a key. Held once (a paste may be a mebibyte).
struct Paste {
    std::string text;

    bool operator==(const Paste&) const = default;
};

/// What the keyboard sends a screen: one key press, or one bracketed paste. A
/// paste holds no KeyPress, so no key binding can match it (see Binding).
struct KeyMsg {
    std::variant<KeyPress, Paste> input;

    // Implicit, as the message that a key or a paste stands for.
    KeyMsg(KeyPress press) : input(press) {}          // NOLINT(google-explicit-constructor)
    KeyMsg(Key key) : input(KeyPress(key)) {}         // NOLINT(google-explicit-constructor)
    KeyMsg(Paste paste) : input(std::move(paste)) {}  // NOLINT(google-explicit-constructor)

    /// The key pressed; nullptr for a paste.
    const KeyPress* Press() const { return std::get_if<KeyPress>(&input); }
    /// The paste; nullptr for a key.
    const Paste* Pasted() const { return std::get_if<Paste>(&input); }

    /// How the message is shown (in logs, in tests): the key's name (KeyPress::Shown),
    /// or a paste's text in brackets ("[texto]").
    std::string Shown() const { return Press() != nullptr ? Press()->Shown() : "[" + Pasted()->text + "]"; }

    bool operator==(const KeyMsg&) const = default;
};

/// The terminal's size in columns and rows: sent once at start and on every resize.
struct WindowSizeMsg {
    int width = 0;
    int height = 0;

    bool operator==(const WindowSizeMsg&) const = default;
};

/// Turns the bytes that a terminal sends into key messages. A pure state
/// machine: bytes and the time they arrived go in, keys and pastes come out. A
/// lone ESC and an escape sequence start with the same byte; the decoder waits up
/// to `EscTimeout` for the rest of a sequence before it settles for Key::Esc.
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

    /// Settles what waited long enough by `now`: a lone ESC becomes Key::Esc,
    /// ESC and one more byte become that key with Alt, an unfinished sequence is dropped,
    /// a paste without its end is delivered with what came.
    std::vector<KeyMsg> Expire(Millis now);

    /// When the waiting bytes must be settled with `Expire`; nullopt when none wait.
    /// Inside a paste: `PasteTimeout` after its last byte.
    std::optional<Millis> Deadline() const;

private:
    enum class Parse { Key, Skip, More };
    Parse parseOne(std::string_view in, bool final, std::size_t& used, KeyPress& key) const;
    // `parseEscape` hands a sequence to the parser of its introducer ("ESC [", "ESC O",
    // or ESC before a key).
    Parse parseEscape(std::string_view in, bool final, std::size_t& used, KeyPress& key) const;
    static Parse parseCsi(std::string_view in, bool final, std::size_t& used, KeyPress& key);
    static Parse parseSs3(std::string_view in, bool final, std::size_t& used, KeyPress& key);
    Parse parseAlt(std::string_view in, bool final, std::size_t& used, KeyPress& key) const;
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
