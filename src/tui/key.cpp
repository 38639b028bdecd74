#include "tui/key.hpp"

#include <array>
#include <charconv>
#include <iterator>
#include <optional>
#include <span>

#include "tui/modes.hpp"

namespace orvanta::tui {

namespace {

// Longer sequences than this are not keys; they are dropped rather than buffered.
constexpr std::size_t maxSequence = 32;

/// A key named by the final byte of its sequence.
struct FinalKey {
    char final;
    Key key;
};

/// A key named by the number in front of the tilde of "ESC [ n ~".
struct TildeKey {
    int code;
    Key key;
};

// The letters after "ESC [" (with optional parameters).
constexpr FinalKey csiKeys[] = {
    {'A', Key::Up}, {'B', Key::Down}, {'C', Key::Right}, {'D', Key::Left}, {'H', Key::Home}, {'F', Key::End},
};

// The letters after "ESC O": the cursor keys in application mode, and F1-F4.
constexpr FinalKey ss3Keys[] = {
    {'A', Key::Up},  {'B', Key::Down}, {'C', Key::Right}, {'D', Key::Left}, {'H', Key::Home},
    {'F', Key::End}, {'P', Key::F1},   {'Q', Key::F2},    {'R', Key::F3},   {'S', Key::F4},
};

// Both the VT220 and the rxvt numbers of Home and End are in use.
constexpr TildeKey tildeKeys[] = {
    {1, Key::Home},   {2, Key::Insert}, {3, Key::Delete}, {4, Key::End},  {5, Key::PgUp},
    {6, Key::PgDown}, {7, Key::Home},   {8, Key::End},    {11, Key::F1},  {12, Key::F2},
    {13, Key::F3},    {14, Key::F4},    {15, Key::F5},    {17, Key::F6},  {18, Key::F7},
    {19, Key::F8},    {20, Key::F9},    {21, Key::F10},   {23, Key::F11}, {24, Key::F12},
};

std::optional<Key> finalKey(std::span<const FinalKey> table, char final) {
    for (const auto& entry : table) {
        if (entry.final == final) return entry.key;
    }
    return std::nullopt;
}

std::optional<Key> tildeKey(int code) {
    for (const auto& entry : tildeKeys) {
        if (entry.code == code) return entry.key;
    }
    return std::nullopt;
}

// xterm encodes modifiers as 1 + (shift 1 | alt 2 | ctrl 4).
Mods modifiers(int modifier) {
    int bits = modifier > 1 ? modifier - 1 : 0;
    return {.alt = (bits & 2) != 0, .ctrl = (bits & 4) != 0, .shift = (bits & 1) != 0};
}

// How Shown names each key but Char.
constexpr std::string_view keyNames[] = {
    "",     " ",   "enter",  "tab",    "backspace", "esc",    "up",  "down", "left", "right",
    "home", "end", "insert", "delete", "pgup",      "pgdown", "f1",  "f2",   "f3",   "f4",
    "f5",   "f6",  "f7",     "f8",     "f9",        "f10",    "f11", "f12",
};
static_assert(std::size(keyNames) == static_cast<std::size_t>(Key::F12) + 1, "a name for each key");

// The numeric parameters of a CSI sequence ("1;5" -> {1, 5}); empty ones are 0.
std::array<int, 2> csiParams(std::string_view params) {
    std::array<int, 2> out{0, 0};
    std::size_t idx = 0;
    for (std::size_t pos = 0; pos <= params.size() && idx < out.size(); ++idx) {
        std::size_t end = params.find(';', pos);
        if (end == std::string_view::npos) end = params.size();
        std::from_chars(params.data() + pos, params.data() + end, out[idx]);
        pos = end + 1;
    }
    return out;
}

KeyPress controlKey(unsigned char b) {
    switch (b) {
        case 0x0D:
        case 0x0A:
            return Key::Enter;
        case 0x09:
            return Key::Tab;
        case 0x08:
        case 0x7F:
            return Key::Backspace;
        default: {
            // 0x00 is ctrl+@ and 0x1C..0x1F are ctrl+\ ] ^ _: the byte with 0x40 set.
            // The letters come lower-case, as they are typed.
            const char c =
                b >= 0x01 && b <= 0x1A ? static_cast<char>('a' + b - 1) : static_cast<char>(b | 0x40);
            return KeyPress::OfChar(std::string_view(&c, 1), {.ctrl = true});
        }
    }
}

// Length of the UTF-8 sequence led by `lead` and the range its second byte must
// fall in (which rules out overlong forms and surrogates); 0 for a bad lead byte.
int utf8Length(unsigned char lead, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
        return 4;
    }
    return 0;
}

}  // namespace

std::string KeyPress::Shown() const {
    std::string out;
    if (mods_.alt) out += "alt+";
    if (mods_.ctrl) out += "ctrl+";
    if (mods_.shift) out += "shift+";
    if (key_ == Key::Char)
        out += Character();
    else
        out += keyNames[static_cast<std::size_t>(key_)];
    return out;
}

KeyDecoder::Parse KeyDecoder::parseOne(std::string_view in, bool final, std::size_t& used,
                                       KeyPress& key) const {
    auto b = static_cast<unsigned char>(in[0]);
    if (b == 0x1B) return parseEscape(in, final, used, key);
    if (b < 0x20 || b == 0x7F) {
        used = 1;
        key = controlKey(b);
        return Parse::Key;
    }
    if (b < 0x80) {
        used = 1;
        key = b == ' ' ? KeyPress(Key::Space) : KeyPress::OfChar(in.substr(0, 1));
        return Parse::Key;
    }
    unsigned char lo = 0, hi = 0;
    int len = utf8Length(b, lo, hi);
    if (len == 0) {
        used = 1;
        return Parse::Skip;
    }
    for (int i = 1; i < len; ++i) {
        if (static_cast<std::size_t>(i) >= in.size()) {
            used = in.size();
            return final ? Parse::Skip : Parse::More;
        }
        auto c = static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) {
            used = static_cast<std::size_t>(i);
            return Parse::Skip;
        }
    }
    used = static_cast<std::size_t>(len);
    // C1 control characters (U+0080..U+009F) are not keys.
    if (b == 0xC2 && static_cast<unsigned char>(in[1]) < 0xA0) return Parse::Skip;
    key = KeyPress::OfChar(in.substr(0, used));
    return Parse::Key;
}

KeyDecoder::Parse KeyDecoder::parseEscape(std::string_view in, bool final, std::size_t& used,
                                          KeyPress& key) const {
    if (in.size() == 1) {
        if (!final) return Parse::More;
        used = 1;
        key = Key::Esc;
        return Parse::Key;
    }
    switch (in[1]) {
        case '[':
            return parseCsi(in, final, used, key);
        case 'O':
            return parseSs3(in, final, used, key);
        default:
            return parseAlt(in, final, used, key);
    }
}

// "ESC [", parameter and intermediate bytes, then one final byte.
KeyDecoder::Parse KeyDecoder::parseCsi(std::string_view in, bool final, std::size_t& used, KeyPress& key) {
    std::size_t i = 2;
    while (i < in.size() && i < maxSequence) {
        auto b = static_cast<unsigned char>(in[i]);
        if (b >= 0x40 && b <= 0x7E) break;  // the final byte
        if (b < 0x20 || b > 0x3F) {         // not a parameter or intermediate byte
            used = i;
            return Parse::Skip;
        }
        ++i;
    }
    if (i >= maxSequence) {
        used = i;
        return Parse::Skip;
    }
    if (i == in.size()) {
        if (!final) return Parse::More;
        used = in.size();
        if (in.size() > 2) return Parse::Skip;
        key = KeyPress::OfChar("[", {.alt = true});
        return Parse::Key;
    }
    used = i + 1;
    std::string_view params = in.substr(2, i - 2);
    char fin = in[i];
    if (fin == 'Z' && params.empty()) {
        key = KeyPress(Key::Tab, {.shift = true});
        return Parse::Key;
    }
    auto [first, modifier] = csiParams(params);
    std::optional<Key> named = fin == '~' ? tildeKey(first) : finalKey(csiKeys, fin);
    if (!named) return Parse::Skip;
    key = KeyPress(*named, modifiers(modifier));
    return Parse::Key;
}

// "ESC O" and one byte; no parameters, so no modifiers.
KeyDecoder::Parse KeyDecoder::parseSs3(std::string_view in, bool final, std::size_t& used, KeyPress& key) {
    if (in.size() == 2) {
        if (!final) return Parse::More;
        used = 2;
        key = KeyPress::OfChar("O", {.alt = true});
        return Parse::Key;
    }
    used = 3;
    std::optional<Key> named = finalKey(ss3Keys, in[2]);
    if (!named) return Parse::Skip;
    key = *named;
    return Parse::Key;
}

// ESC in front of a key: that key with Alt held.
KeyDecoder::Parse KeyDecoder::parseAlt(std::string_view in, bool final, std::size_t& used,
                                       KeyPress& key) const {
    std::size_t innerUsed = 0;
    KeyPress inner = Key::Esc;
    Parse r;
    if (in[1] == '\x1b') {
        if (in.size() == 2 && !final) return Parse::More;
        r = in.size() == 2 ? (innerUsed = 1, inner = Key::Esc, Parse::Key)
                           : parseEscape(in.substr(1), final, innerUsed, inner);
    } else {
        r = parseOne(in.substr(1), final, innerUsed, inner);
    }
    if (r == Parse::More) return Parse::More;
    if (r == Parse::Skip) {
        // What follows the ESC is no key: the ESC stands alone.
        used = 1;
        key = Key::Esc;
        return Parse::Key;
    }
    used = 1 + innerUsed;
    // An inner key with Alt already (ESC ESC [1;3A) stays one alt key.
    key = inner.WithAlt();
    return Parse::Key;
}

void KeyDecoder::endPaste(std::vector<KeyMsg>& out) {
    if (!pasteDelivered_) out.emplace_back(Paste{std::move(paste_)});
    inPaste_ = false;
    pasteDelivered_ = false;
    paste_.clear();
}

void KeyDecoder::drainPaste(std::vector<KeyMsg>& out) {
    auto take = [this](std::size_t n) {
        if (!pasteDelivered_)
            paste_.append(pending_, 0, std::min(n, MaxPaste - std::min(MaxPaste, paste_.size())));
    };
    std::size_t end = pending_.find(PasteEnd);
    if (end == std::string::npos) {
        // Keep back a tail that may be the start of the end marker.
        std::size_t keep = 0;
        for (std::size_t n = std::min(pending_.size(), PasteEnd.size() - 1); n > 0; --n) {
            if (std::string_view(pending_).substr(pending_.size() - n) == PasteEnd.substr(0, n)) {
                keep = n;
                break;
            }
        }
        std::size_t n = pending_.size() - keep;
        take(n);
        pending_.erase(0, n);
        if (!pasteDelivered_ && paste_.size() >= MaxPaste) {
            // Delivered now, so that memory stays bounded; the rest is dropped.
            out.emplace_back(Paste{std::move(paste_)});
            pasteDelivered_ = true;
            paste_.clear();
        }
        return;
    }
    take(end);
    pending_.erase(0, end + PasteEnd.size());
    endPaste(out);
}

void KeyDecoder::drain(bool final, std::vector<KeyMsg>& out) {
    while (!pending_.empty()) {
        if (inPaste_) {
            drainPaste(out);
            if (inPaste_) return;
            continue;
        }
        if (pending_.starts_with(PasteStart)) {
            inPaste_ = true;
            pending_.erase(0, PasteStart.size());
            continue;
        }
        std::size_t used = 0;
        KeyPress key = Key::Esc;
        Parse r = parseOne(pending_, final, used, key);
        if (r == Parse::More) return;
        if (r == Parse::Key) out.emplace_back(key);
        pending_.erase(0, std::max<std::size_t>(used, 1));
    }
}

std::vector<KeyMsg> KeyDecoder::Feed(std::string_view bytes, Millis now) {
    std::vector<KeyMsg> out;
    std::string before = pending_;
    if (inPaste_ && !bytes.empty()) pasteLastByte_ = now;
    pending_.append(bytes);
    // A paste that starts in these bytes starts now.
    bool wasInPaste = inPaste_;
    drain(false, out);
    if (inPaste_ && !wasInPaste) pasteLastByte_ = now;
    // The wait starts when the bytes now waiting first arrived.
    if (!pending_.empty() && (before.empty() || !out.empty() || !pending_.starts_with(before)))
        pendingSince_ = now;
    return out;
}

std::vector<KeyMsg> KeyDecoder::Expire(Millis now) {
    std::vector<KeyMsg> out;
    auto deadline = Deadline();
    if (!deadline || now < *deadline) return out;
    if (inPaste_) {
        // The end marker is not coming: what came, a held-back tail included, is the
        // paste, and the keyboard is back.
        if (!pasteDelivered_) paste_.append(pending_, 0, MaxPaste - std::min(MaxPaste, paste_.size()));
        pending_.clear();
        endPaste(out);
        return out;
    }
    drain(true, out);
    return out;
}

std::optional<KeyDecoder::Millis> KeyDecoder::Deadline() const {
    if (inPaste_) return pasteLastByte_ + PasteTimeout;
    if (pending_.empty()) return std::nullopt;
    return pendingSince_ + EscTimeout;
}

}  // namespace orvanta::tui
