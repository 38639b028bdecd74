// libFuzzer target for the key decoder: any bytes, cut into reads at any points
// and with any gaps in time, must decode without a fault, and every key that comes
// out must be one a screen can match or a paste.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tui/key.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkKeys(const std::vector<orvanta::tui::KeyMsg>& keys) {
    using orvanta::tui::Key;
    for (const auto& k : keys) {
        if (const auto* paste = k.Pasted()) {
            // A paste holds no key a binding could match, and no more than the cap.
            check(k.Press() == nullptr);
            check(paste->text.size() <= orvanta::tui::KeyDecoder::MaxPaste);
            continue;
        }
        const auto* press = k.Press();
        check(press != nullptr);
        check(press->Code() <= Key::F12);
        // A character key is one character a screen can show, and only a character
        // key has one; a key never carries raw control bytes to a screen.
        const auto ch = press->Character();
        check((press->Code() == Key::Char) == !ch.empty());
        if (press->Code() == Key::Char) check(orvanta::tui::detail::isOneCharacter(ch));
        for (unsigned char c : k.Shown()) check(c >= 0x20 && c != 0x7F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using orvanta::tui::KeyDecoder;
    KeyDecoder decoder;
    KeyDecoder::Millis now{0};
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // The first byte of each step picks the read's length and the time gap before it.
    while (!in.empty()) {
        auto ctl = static_cast<unsigned char>(in[0]);
        in.remove_prefix(1);
        std::size_t len = std::min<std::size_t>(in.size(), (ctl & 0x0F) + 1);
        now += KeyDecoder::Millis(ctl >> 4) * 8;
        checkKeys(decoder.Expire(now));
        checkKeys(decoder.Feed(in.substr(0, len), now));
        in.remove_prefix(len);
        if (auto d = decoder.Deadline()) check(*d > now - KeyDecoder::EscTimeout);
    }
    now += std::max(KeyDecoder::EscTimeout, KeyDecoder::PasteTimeout);
    checkKeys(decoder.Expire(now));
    // Past both timeouts nothing waits, not even a paste whose end never came.
    check(!decoder.Deadline());
    return 0;
}
