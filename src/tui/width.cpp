#include "tui/width.hpp"

#include <utf8proc.h>

#include "tui/modes.hpp"

namespace orvanta::tui {
namespace {

constexpr char esc = '\x1b';

/// One indivisible piece of a line: an escape sequence or one code point.
struct Piece {
    std::size_t len = 0;
    int width = 0;
    bool escape = false;
    bool blank = false;  // an ASCII space, where a line may wrap
};

Piece nextPiece(std::string_view text, std::size_t pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == static_cast<unsigned char>(esc)) return {EscapeLength(text, pos), 0, true, false};
    if (c < 0x80) return {1, (c >= 0x20 && c != 0x7f) ? 1 : 0, false, c == ' '};
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                    static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    // An invalid byte shows as one replacement glyph on a terminal.
    if (n <= 0) return {1, 1, false, false};
    return {static_cast<std::size_t>(n), utf8proc_charwidth(cp), false, false};
}

std::vector<std::string_view> sgrParams(std::string_view seq) {
    std::vector<std::string_view> params;
    std::string_view body = seq.substr(2, seq.size() - 3);
    for (;;) {
        const auto semi = body.find(';');
        params.push_back(body.substr(0, semi));
        if (semi == std::string_view::npos) break;
        body.remove_prefix(semi + 1);
    }
    return params;
}

std::string joinSgr(const std::vector<std::string_view>& params, std::size_t from, std::size_t to) {
    std::string out(Csi);
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ';';
        out += params[i];
    }
    out += 'm';
    return out;
}

/// SGR state of a text read so far: the sequences still in force since the last full reset.
struct SgrState {
    std::string open;

    void feed(std::string_view seq) {
        if (!IsSgr(seq)) return;
        SgrSplit split = SplitSgrAtReset(seq);
        if (split.reset.empty()) {
            open += seq;
        } else {
            open = std::move(split.rest);
        }
    }
};

/// One piece of a line and where it starts.
struct Token {
    std::size_t pos;
    Piece piece;
};

/// How much of a line some pieces fill, and whether a glyph is among them.
struct Filled {
    int width = 0;
    bool content = false;
};

Filled measure(const std::vector<Token>& toks, std::size_t from, std::size_t to) {
    Filled filled;
    for (std::size_t k = from; k < to; ++k) {
        filled.width += toks[k].piece.width;
        filled.content = filled.content || (!toks[k].piece.escape && !toks[k].piece.blank);
    }
    return filled;
}

/// Cuts one line, already split into pieces, into the lines of a wrap. Each line
/// is closed with a reset when a colour is still open, and the next one opens it
/// again.
class LineBreaker {
public:
    explicit LineBreaker(std::string_view line) : line_(line) {
        for (std::size_t pos = 0; pos < line.size();) {
            const Piece p = nextPiece(line, pos);
            toks_.push_back({pos, p});
            pos += p.len;
        }
    }

    const std::vector<Token>& tokens() const { return toks_; }
    /// The first piece of the line being built.
    std::size_t start() const { return start_; }

    /// Ends the current line at `end` and starts the next one at `next`; the blanks
    /// between them are dropped, the escape sequences among them kept.
    void breakLine(std::size_t end, std::size_t next) {
        std::string text = carry_;
        text += bytesOf(start_, end);
        for (std::size_t k = start_; k < next; ++k) {
            if (!toks_[k].piece.escape) continue;
            const auto seq = bytesOf(k, k + 1);
            if (k >= end) text += seq;
            state_.feed(seq);
        }
        if (!state_.open.empty()) text += ResetStyle;
        out_.push_back(std::move(text));
        carry_ = state_.open;
        start_ = next;
    }

    /// Ends the last line, which fills `used` columns, and hands over every line.
    std::vector<std::string> finish(int used, int width) {
        // Blanks that end the text and overflow the line are dropped like those at a break.
        std::size_t end = toks_.size();
        while (used > width && end > start_ && toks_[end - 1].piece.blank) {
            --end;
            used -= 1;
        }
        std::string last = carry_;
        last += bytesOf(start_, end);
        for (std::size_t k = end; k < toks_.size(); ++k)
            if (toks_[k].piece.escape) last += bytesOf(k, k + 1);
        out_.push_back(std::move(last));
        return std::move(out_);
    }

private:
    std::string_view bytesOf(std::size_t from, std::size_t to) const {
        const std::size_t begin = from < toks_.size() ? toks_[from].pos : line_.size();
        const std::size_t end = to < toks_.size() ? toks_[to].pos : line_.size();
        return line_.substr(begin, end - begin);
    }

    std::string_view line_;
    std::vector<Token> toks_;
    std::vector<std::string> out_;
    SgrState state_;
    std::string carry_;  // colour still open where the previous line was broken
    std::size_t start_ = 0;
};

}  // namespace

bool IsSgr(std::string_view seq) {
    if (seq.size() < 3 || seq[0] != esc || seq[1] != '[' || seq.back() != 'm') return false;
    for (char c : seq.substr(2, seq.size() - 3))
        if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
    return true;
}

SgrSplit SplitSgrAtReset(std::string_view seq) {
    if (!IsSgr(seq)) return {};
    const auto params = sgrParams(seq);
    std::size_t lastReset = params.size();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto p = params[i];
        if (p.empty() || p == "0" || p == "00") {
            lastReset = i;
        } else if ((p == "38" || p == "48" || p == "58") && i + 1 < params.size()) {
            // Colour arguments are numbers too: skip them so that a 0 among them is no reset.
            i += params[i + 1] == "5" ? 2u : params[i + 1] == "2" ? 4u : 0u;
        }
    }
    if (lastReset == params.size()) return {};
    SgrSplit split;
    split.reset = joinSgr(params, 0, lastReset + 1);
    if (lastReset + 1 < params.size()) split.rest = joinSgr(params, lastReset + 1, params.size());
    return split;
}

bool SgrResetsAll(std::string_view seq) {
    const SgrSplit split = SplitSgrAtReset(seq);
    return !split.reset.empty() && split.rest.empty();
}

int DisplayWidth(std::string_view text) {
    int width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Piece p = nextPiece(text, pos);
        width += p.width;
        pos += p.len;
    }
    return width;
}

std::string TruncateToWidth(std::string_view text, int width) {
    std::string out;
    out.reserve(text.size());
    int used = 0;
    bool open = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Piece p = nextPiece(text, pos);
        const std::string_view bytes = text.substr(pos, p.len);
        if (p.escape) {
            if (IsSgr(bytes)) open = !SgrResetsAll(bytes);
        } else if (used + p.width > width) {
            break;
        }
        out += bytes;
        used += p.width;
        pos += p.len;
    }
    if (open) out += ResetStyle;
    return out;
}

std::vector<std::string> WrapToWidth(std::string_view line, int width) {
    if (width <= 0) return {std::string(line)};

    LineBreaker lines(line);
    const std::vector<Token>& toks = lines.tokens();
    const std::size_t n = toks.size();
    int used = 0;
    bool content = false;          // a glyph on the current line
    std::size_t runStart = n;      // first blank of the run being read
    std::size_t lastRunStart = n;  // the last run of blanks after content: where to break
    std::size_t lastRunEnd = n;
    for (std::size_t i = 0; i < n;) {
        const Piece& p = toks[i].piece;
        if (p.escape) {
            ++i;
            continue;
        }
        if (p.blank) {
            if (content && runStart == n) runStart = i;
            used += p.width;
            ++i;
            continue;
        }
        if (runStart != n) {
            lastRunStart = runStart;
            lastRunEnd = i;
            runStart = n;
        }
        if (content && used + p.width > width) {
            if (lastRunStart != n) {
                lines.breakLine(lastRunStart, lastRunEnd);
            } else {
                lines.breakLine(i, i);  // one word wider than the line: broken where it overflows
            }
            const Filled filled = measure(toks, lines.start(), i);
            used = filled.width;
            content = filled.content;
            lastRunStart = lastRunEnd = n;
            continue;  // the glyph is placed again on the new line
        }
        used += p.width;
        content = true;
        ++i;
    }
    return lines.finish(used, width);
}

}  // namespace orvanta::tui
