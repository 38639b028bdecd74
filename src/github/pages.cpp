#include "github/pages.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace orvanta::github::detail {

using support::Fail;
using support::Result;

namespace {

// A million repositories is far beyond any real listing; these stop a server that
// never names its last page, or that names pages without end.
constexpr int maxPages = 10000;
constexpr std::size_t maxWalkEntries = 1000000;

}  // namespace

int pagesAhead(int next, int last) {
    if (next != 2 || last - 1 <= 3) return 0;
    return std::min(last, maxPages);
}

Result<void> walkPages(Client& client, std::string_view path, Query query, std::string_view accept,
                       const PageFn& fn) {
    query.emplace_back("per_page", "100");
    query.emplace_back("page", "");
    JsonReader reader;
    int page = 1;
    std::size_t entries = 0;
    // Once the first page names the last one, the pages after it are asked side by
    // side; each answer is still checked below exactly as the walk one by one checks
    // it, and the first that disagrees with its place sends the walk back to one
    // request after another from there.
    std::optional<PageFetch> ahead;
    int aheadLast = 0;
    auto resp = client.GetPage(path, query, accept);
    for (int pages = 1;; ++pages) {
        if (!resp) return Fail(resp.error());
        // The whole page is decoded before any entry is handed on, so that a body
        // that is not JSON is reported as such and not by the first odd entry.
        auto items = reader.page(*resp);
        if (!items) return Fail(items.error());
        entries += items->size();
        if (entries > maxWalkEntries) {
            return Fail(fmt::format(
                "resposta inesperada do GitHub em GET {}: a listagem passa do limite de {} entradas",
                resp->URL, maxWalkEntries));
        }
        try {
            fn(*items);
        } catch (const DecodeError& e) {
            return Fail(fmt::format("resposta inesperada do GitHub em GET {}: {}", resp->URL, e.message));
        }
        if (resp->NextPage == 0) return {};
        // A next page that does not move forward would walk the same pages forever.
        if (resp->NextPage <= page) {
            return Fail(
                fmt::format("resposta inesperada do GitHub em GET {}: a próxima página ({}) não avança",
                            resp->URL, resp->NextPage));
        }
        if (pages == maxPages) {
            return Fail(
                fmt::format("resposta inesperada do GitHub em GET {}: a listagem passa do limite de {} "
                            "páginas sem chegar à última",
                            resp->URL, maxPages));
        }
        if (pages == 1 && pagesAhead(resp->NextPage, resp->LastPage) > 0) {
            aheadLast = pagesAhead(resp->NextPage, resp->LastPage);
            std::vector<Query> queries;
            for (int p = 2; p <= aheadLast; ++p) {
                queries.push_back(query);
                queries.back().back().second = std::to_string(p);
            }
            ahead.emplace(client.FetchPages(path, queries, accept));
        }
        const bool inStep = ahead && resp->NextPage == page + 1 && resp->NextPage <= aheadLast;
        page = resp->NextPage;
        query.back().second = std::to_string(page);
        if (inStep) {
            resp = ahead->Take(static_cast<std::size_t>(page - 2));
        } else {
            ahead.reset();
            resp = client.GetPage(path, query, accept);
        }
    }
}

}  // namespace orvanta::github::detail
