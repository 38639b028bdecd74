#pragma once

// Internal to the GitHub package: the Link header of a listing's pages.

#include <string_view>

#include "github/curl_api.hpp"
#include "support/error.hpp"

namespace orvanta::github::detail {

/// The pages named by a Link header.
struct LinkPages {
    int next = 0;  // rel="next"; 0 when none
    int last = 0;  // rel="last"; 0 when none or unreadable
};

/// Parses the Link header. The first rel="next" entry must name a page; a rel="last"
/// that names none only means that the last page is not known.
support::Result<LinkPages> parseLink(const CurlFns& api, std::string_view link);

}  // namespace orvanta::github::detail
