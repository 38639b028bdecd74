#pragma once

// Internal to the GitHub package: the texts of an answer that GitHub refused, as
// the user reads them, apart from how the request travelled.

#include <chrono>
#include <optional>
#include <string>

#include "github/client.hpp"
#include "github/curl_api.hpp"

namespace orvanta::github::detail {

/// What an answer whose status is not a success says about itself.
struct StatusFailure {
    /// "GET address: status message [details]", or the rate limit's words in
    /// place of the details.
    std::string text;
    /// GitHub refused it for a rate limit, hourly or secondary.
    bool rateLimited = false;
    /// The wait GitHub asked for (Retry-After), when it did.
    std::optional<std::chrono::seconds> retryAfter;
};

/// GitHub's message and details from the error body of `resp`, or the rate
/// limit's reset as seen from `now`.
StatusFailure statusFailure(const Response& resp, std::chrono::system_clock::time_point now);

/// When the organisation enforces SAML single sign-on for this token: a line
/// saying where to authorise it; empty otherwise. `root` is the API root.
std::string ssoNote(const CurlFns& api, const Response& resp, const std::string& root);

/// "1 KiB" for whole kibibytes, else "100 bytes".
std::string bytesText(std::uint64_t bytes);

}  // namespace orvanta::github::detail
