#include "support/text.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <utf8proc.h>

namespace orvanta::support {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// Decodes one code point at `pos`; returns its length, or 0 for an invalid byte.
std::size_t decode(std::string_view text, std::size_t pos, utf8proc_int32_t& cp) {
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                              static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool isPrintable(utf8proc_int32_t cp) {
    if (cp == ' ') return true;
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return false;
        default:
            return true;
    }
}

/// The characters that steer bidirectional reordering (Unicode's Bidi_Control set):
/// embeddings, overrides and isolates can make a name read as something else and
/// carry their effect past the end of the text; the three marks are invisible and
/// serve no purpose on a one-line name.
bool isBidiControl(utf8proc_int32_t cp) {
    return cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t cp = 0;
        std::size_t n = decode(text, pos, cp);
        if (n == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
            ++pos;
            continue;
        }
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (isPrintable(cp)) {
                    out.append(text.substr(pos, n));
                } else if (cp < 0x80) {
                    out += fmt::format("\\x{:02x}", cp);
                } else if (cp < 0x10000) {
                    out += fmt::format("\\u{:04x}", cp);
                } else {
                    out += fmt::format("\\U{:08x}", cp);
                }
        }
        pos += n;
    }
    out += '"';
    return out;
}

std::string StripControl(std::string_view text) {
    auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f; };
    // Most texts are printable ASCII: copy them whole, and copy any such leading run
    // without decoding it.
    std::size_t pos = 0;
    while (pos < text.size() && plain(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == text.size()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, pos));
    while (pos < text.size()) {
        if (plain(static_cast<unsigned char>(text[pos]))) {
            out += text[pos++];
            continue;
        }
        utf8proc_int32_t cp = 0;
        std::size_t n = decode(text, pos, cp);
        if (n == 0) {
            ++pos;  // an invalid byte could start a sequence on some terminals
            continue;
        }
        if (cp == '\t' || cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029) {
            out += ' ';
        } else if (cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0) && !isBidiControl(cp)) {
            out.append(text.substr(pos, n));
        }
        pos += n;
    }
    return out;
}

namespace {

/// Where the escape sequence whose body starts at `pos` ends: past its last byte,
/// or at the end of the text when it is never ended. `introducer` is the byte
/// after ESC, or the C1 control that stands for ESC and that byte.
std::size_t sequenceEnd(std::string_view line, std::size_t pos, char introducer) {
    switch (introducer) {
        case '[':
            // Parameters and intermediates, then one final byte.
            while (pos < line.size()) {
                const auto c = static_cast<unsigned char>(line[pos++]);
                if (c >= 0x40 && c <= 0x7e) return pos;
                if (c < 0x20 || c > 0x3f) return pos - 1;  // broken off: the byte stays
            }
            return pos;
        case ']':
        case 'P':
        case 'X':
        case '^':
        case '_':
            // A string (a title, a clipboard write, a device control), ended by BEL or
            // by the string terminator, ESC \ or its C1 form.
            while (pos < line.size()) {
                if (line[pos] == '\a') return pos + 1;
                if (line[pos] == '\x1b' && pos + 1 < line.size() && line[pos + 1] == '\\') return pos + 2;
                if (line.substr(pos).starts_with("\xc2\x9c")) return pos + 2;
                ++pos;
            }
            return pos;
        default: {
            // Intermediates, then one final byte (character sets, keypad modes, a
            // reset). A byte that is neither leaves the ESC alone.
            std::size_t end = pos - 1;
            while (end < line.size() && static_cast<unsigned char>(line[end]) >= 0x20 &&
                   static_cast<unsigned char>(line[end]) <= 0x2f)
                ++end;
            if (end < line.size() && static_cast<unsigned char>(line[end]) >= 0x30 &&
                static_cast<unsigned char>(line[end]) <= 0x7e)
                ++end;
            return end;
        }
    }
}

/// The introducer of the C1 control at `pos` (UTF-8 encoded) that opens a
/// sequence, else 0.
char c1Introducer(std::string_view line, std::size_t pos) {
    if (pos + 1 >= line.size() || line[pos] != '\xc2') return 0;
    switch (static_cast<unsigned char>(line[pos + 1])) {
        case 0x9b:
            return '[';
        case 0x9d:
            return ']';
        case 0x90:
            return 'P';
        case 0x98:
            return 'X';
        case 0x9e:
            return '^';
        case 0x9f:
            return '_';
        default:
            return 0;
    }
}

/// One line without its escape sequences, tabs as four blanks, then stripped.
std::string displayLine(std::string_view line) {
    std::string plain;
    plain.reserve(line.size());
    for (std::size_t pos = 0; pos < line.size();) {
        if (const std::size_t len = EscapeLength(line, pos); len > 0) {
            pos += len;
        } else if (char introducer = c1Introducer(line, pos); introducer != 0) {
            pos = sequenceEnd(line, pos + 2, introducer);
        } else if (line[pos] == '\t') {
            plain += "    ";
            ++pos;
        } else {
            plain += line[pos++];
        }
    }
    return StripControl(plain);
}

}  // namespace

std::size_t EscapeLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '\x1b') return 0;
    if (pos + 1 == text.size()) return 1;
    return sequenceEnd(text, pos + 2, text[pos + 1]) - pos;
}

std::string DisplayLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        out += displayLine(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return out;
}

bool HasControl(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
    utf8proc_int32_t cp = 0;
    const std::size_t n = decode(text, pos, cp);
    pos += n == 0 ? 1 : n;
    return n == 0 ? U'\uFFFD' : static_cast<char32_t>(cp);
}

std::string Shorten(std::string_view text, std::size_t maxChars) {
    std::size_t pos = 0;
    for (std::size_t chars = 0; pos < text.size(); ++chars) {
        if (chars == maxChars) return std::string(text.substr(0, pos)) + "…";
        utf8proc_int32_t cp = 0;
        const std::size_t n = decode(text, pos, cp);
        pos += n == 0 ? 1 : n;
    }
    return std::string(text);
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string ToLower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t cp = 0;
        const std::size_t n = decode(text, pos, cp);
        if (n == 0) {
            out += text[pos++];
            continue;
        }
        utf8proc_uint8_t buf[4];
        auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
        pos += n;
    }
    return out;
}

namespace {

/// The code point's simple case fold. Folds that only exist as several code points
/// (ß → ss, İ → i̇) are full folds, which a simple fold leaves alone.
utf8proc_int32_t foldRune(utf8proc_int32_t cp) {
    utf8proc_int32_t out[4];
    int boundclass = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(cp, out, 4, UTF8PROC_CASEFOLD, &boundclass);
    return n == 1 ? out[0] : cp;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
    if (a == b) return true;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        utf8proc_int32_t ca = 0, cb = 0;
        const std::size_t na = decode(a, i, ca);
        const std::size_t nb = decode(b, j, cb);
        if (na == 0 || nb == 0) return false;
        if (ca != cb && foldRune(ca) != foldRune(cb)) return false;
        i += na;
        j += nb;
    }
    return i == a.size() && j == b.size();
}

std::string DurationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    return fmt::format("{}ms", d.count());
}

std::string MinutesSecondsText(std::chrono::seconds d) {
    const auto minutes = d.count() / 60;
    return minutes > 0 ? fmt::format("{}m{:02}s", minutes, d.count() % 60) : fmt::format("{}s", d.count());
}

}  // namespace orvanta::support
