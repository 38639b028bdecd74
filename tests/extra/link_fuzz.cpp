// libFuzzer target for the Link header of a listing's pages: any header a server
// sends must be read without a fault, give pages that are never negative, and fail
// only with a message that cannot drive the user's terminal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "github/link.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanta::github::detail;
    const auto& api = curl();
    check(api.has_value());
    const std::string_view header(reinterpret_cast<const char*>(data), size);

    const auto pages = parseLink(*api, header);
    if (pages) {
        check(pages->next >= 0 && pages->last >= 0);
    } else {
        // Only a next page that names no page is refused.
        check(header.find("rel=\"next\"") != std::string_view::npos);
        const std::string message = pages.error().Message();
        check(message.starts_with("cabeçalho Link sem número de página válido: "));
        for (unsigned char c : message) check(c >= 0x20 && c != 0x7F);
    }
    // Without a next page there is nothing to follow.
    if (header.find("rel=\"next\"") == std::string_view::npos) check(pages && pages->next == 0);
    return 0;
}
