// libFuzzer target for the width functions: any bytes (broken UTF-8, cut escape
// sequences, wide glyphs at the edge) at any width must measure, cut and wrap
// without a fault, and what comes out must fit the width it was made for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tui/width.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanta::tui;
    if (size == 0) return 0;
    // The first byte is the width, from -1 up; the rest is the text.
    const int width = static_cast<int>(data[0] % 64) - 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const int whole = DisplayWidth(text);
    check(whole >= 0);

    const std::string cut = TruncateToWidth(text, width);
    check(DisplayWidth(cut) <= (width < 0 ? 0 : width));
    if (width >= whole) check(cut.starts_with(text));

    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const std::size_t len = EscapeLength(text, pos);
        check(len <= text.size() - pos);
        check((len == 0) == (text[pos] != '\x1b'));
        if (len > 0 && IsSgr(text.substr(pos, len))) {
            const SgrSplit split = SplitSgrAtReset(text.substr(pos, len));
            check(split.reset.empty() || SgrResetsAll(split.reset));
        }
    }

    const auto lines = WrapToWidth(text, width);
    check(!lines.empty());
    if (width <= 0) {
        check(lines.size() == 1 && lines[0] == text);
    } else {
        // A line keeps the blanks it starts with, and the last line those the text
        // ends with, even when they pass the width: only the glyphs between are held
        // to it. A glyph wider than the whole width cannot be made to fit.
        for (const auto& line : lines) {
            // From the first glyph to the end of the last, escape sequences skipped whole.
            std::size_t first = line.size();
            std::size_t last = 0;
            for (std::size_t pos = 0; pos < line.size();) {
                if (const std::size_t len = EscapeLength(line, pos)) {
                    pos += len;
                } else if (line[pos++] != ' ') {
                    first = std::min(first, pos - 1);
                    last = pos;
                }
            }
            if (first >= last) continue;
            check(DisplayWidth(std::string_view(line).substr(first, last - first)) <=
                  (width < 2 ? 2 : width));
        }
    }
    return 0;
}
