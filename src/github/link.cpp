/*
 * Turns a Link header into page numbers: parseLink splits it into "<target>; params" entries and
 * keeps the first rel="next" and rel="last", and pageOf reads the page from that target's query
 * through the curl URL parser in `api`. Only an unreadable next page fails the header.
 */
#include "github/link.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "github/shown.hpp"
#include "support/text.hpp"

namespace orvanta::github::detail {

using support::Fail;
using support::Result;

namespace {

/// The "page" parameter of a Link target: a positive decimal an int holds, else 0.
int pageOf(const CurlFns& api, std::string_view target) {
    ParsedURL url(api);
    std::string query;
    if (url.parse(std::string(target))) query = url.part(CURLUPART_QUERY);
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // The first pair starting "page=" decides, whatever its value; "per_page=100" does not
        // match, and an address that did not parse leaves no query, so the result is 0.
        if (!pair.starts_with("page=")) continue;
        std::string_view digits = pair.substr(5);
        int page = 0;
        // Decimal digits only, and a number an int holds: anything else is no page.
        const bool digitsOnly =
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
        // Examples: "page=3" gives 3, while "page=", "page=0", "page=-2", "page=3x" and a value
        // past the int range all give 0.
        if (digitsOnly && ec == std::errc() && end == digits.data() + digits.size() && page > 0) return page;
        return 0;
    }
    return 0;
}

}  // namespace

Result<LinkPages> parseLink(const CurlFns& api, std::string_view link) {
    LinkPages out;
    bool nextSeen = false;
    bool lastSeen = false;
    while (!link.empty()) {
        auto comma = link.find(',');
        std::string_view entry = support::TrimSpace(link.substr(0, comma));
        link = comma == std::string_view::npos ? std::string_view() : link.substr(comma + 1);
        auto close = entry.find('>');
        // Entries without a <target> are skipped rather than refused.
        if (!entry.starts_with('<') || close == std::string_view::npos) continue;
        std::string_view target = entry.substr(1, close - 1);
        std::string_view params = entry.substr(close + 1);
        bool isNext = false;
        bool isLast = false;
        while (!params.empty()) {
            auto semi = params.find(';');
            const std::string_view param = support::TrimSpace(params.substr(0, semi));
            // Each parameter is compared whole after trimming, so rel=next without quotes or a rel
            // listing two relations is not recognised.
            if (param == "rel=\"next\"") isNext = true;
            if (param == "rel=\"last\"") isLast = true;
            params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        }
        // An entry marked both next and last counts as next only, and later entries with either
        // relation are ignored once one was seen.
        if (isNext && !nextSeen) {
            nextSeen = true;
            out.next = pageOf(api, target);
            if (out.next == 0) {
                return Fail(fmt::format("cabeçalho Link sem número de página válido: {}",
                                        support::Quote(shownText(target))));
            }
        } else if (isLast && !lastSeen) {
            lastSeen = true;
            out.last = pageOf(api, target);
        }
    }
    return out;
}

}  // namespace orvanta::github::detail
