#pragma once

// Internal to the GitHub package: JSON decoding of answers and the page walk.
// Only the package's .cpp files include it; nlohmann stays out of public headers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "github/client.hpp"

namespace orvanta::github::detail {

/// Thrown by the field readers on JSON of the wrong shape; `walkPages` turns it
/// into an Error that names the request.
struct decodeError {
    std::string message;
};

/// The text field `key` of `obj`, stripped of control characters; "" when absent or null.
std::string text(const nlohmann::json& obj, const char* key);
/// The boolean field `key`; false when absent or null.
bool flag(const nlohmann::json& obj, const char* key);
/// The integer field `key`; 0 when absent or null.
std::int64_t integer(const nlohmann::json& obj, const char* key);
/// The object field `key`, or nullptr when absent or null.
const nlohmann::json* object(const nlohmann::json& obj, const char* key);

/// The body of `resp` as a JSON object.
support::Result<nlohmann::json> parseObject(const Response& resp);

/// Called for each entry of each page, in order; may throw `decodeError`.
using itemFn = std::function<void(const nlohmann::json& item)>;

/// Sends GET `path` with `query` (plus "per_page" = 100 and, from the second page
/// on, "page"), hands every entry of every page to `fn`, and follows the Link
/// header until the last page. The first failure ends the walk.
support::Result<void> walkPages(Client& client, std::string_view path, Query query, std::string_view accept,
                                const itemFn& fn);

/// A `Repo` from a repository record of the API, with its area.
Repo repoFrom(const nlohmann::json& item);

}  // namespace orvanta::github::detail
