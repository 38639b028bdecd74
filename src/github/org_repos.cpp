// The queries over an organisation's repository listing: every repository, and
// how many the token sees by visibility.

#include <fmt/format.h>

#include "github/client.hpp"
#include "github/decode.hpp"
#include "github/pages.hpp"
#include "support/text.hpp"

namespace orvanta::github {

using support::Fail;
using support::Result;

namespace {

// Both organisation queries ask for the topics and visibility previews.
constexpr std::string_view orgReposAccept =
    "application/vnd.github.mercy-preview+json, application/vnd.github.nebula-preview+json";

// The organisation name goes through PathSegment before it joins the path.
std::string orgReposPath(std::string_view org) {
    return fmt::format("orgs/{}/repos", PathSegment(org));
}

}  // namespace

Result<std::vector<areas::Repo>> Client::ListOrgRepos(std::string_view org) {
    std::vector<areas::Repo> repos;
    // Each page's records are turned into owned Repo values inside the callback, since the
    // reader's records last only until it decodes the next page.
    auto walked = detail::walkPages(*this, orgReposPath(org), {{"type", "all"}}, orgReposAccept,
                                    [&](std::span<const detail::Record> items) {
                                        for (const auto& item : items)
                                            repos.push_back(detail::repoFrom(item));
                                    });
    // On failure the repositories gathered so far are dropped and the error is prefixed with the
    // quoted organisation name.
    if (!walked) {
        return Fail(support::Wrap(fmt::format("erro ao listar repositórios da org {}: ", support::Quote(org)),
                                  walked.error()));
    }
    return repos;
}

// Walks the same listing as ListOrgRepos but keeps only counts; Total always equals Private plus
// Public.
Result<RepoCounts> Client::CountOrgRepos(std::string_view org) {
    RepoCounts counts;
    auto walked = detail::walkPages(*this, orgReposPath(org), {{"type", "all"}}, orgReposAccept,
                                    [&](std::span<const detail::Record> items) {
                                        for (const auto& item : items) {
                                            ++counts.Total;
                                            // An entry without "private", or with null there,
                                            // counts as public, since flag gives false then.
                                            if (detail::flag(item, detail::Field::is_private)) {
                                                ++counts.Private;
                                            } else {
                                                ++counts.Public;
                                            }
                                        }
                                    });
    // Unlike ListOrgRepos, the error is passed on without naming the organisation.
    if (!walked) return Fail(walked.error());
    return counts;
}

}  // namespace orvanta::github
