#pragma once

// Internal to the GitHub package: the walk through the pages of a listing.

#include <functional>
#include <span>
#include <string_view>

#include "github/client.hpp"
#include "github/decode.hpp"

namespace orvanta::github::detail {

/// Called once for each page with its entries, in order; may throw `DecodeError`.
/// A call per page and not per entry keeps the per-entry work a plain loop.
using PageFn = std::function<void(std::span<const Record> items)>;

/// The last page that a walk asks side by side once the first page's answer names
/// `next` as its next page and `last` as its last one (0 when it names none); 0 when
/// the walk goes on one request after another. Three pages or fewer to go gain
/// little from asking them at once; a last page past the walk's bound is cut to it.
int pagesAhead(int next, int last);

/// Sends GET `path` with `query` (plus "per_page" = 100 and, from the second page
/// on, "page"), hands the entries of every page to `fn`, and follows the Link
/// header until the last page. The first failure ends the walk.
support::Result<void> walkPages(Client& client, std::string_view path, Query query, std::string_view accept,
                                const PageFn& fn);

}  // namespace orvanta::github::detail
