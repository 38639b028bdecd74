#pragma once

// The seam between GitHub and the logic that lists from it: the setup wizard and
// the reports of `repos teams`, `repos list` and direct-mode `repos clone` ask a
// RepoSource, never the HTTP client itself. The program hands them the client,
// which is one; logic tests hand them a source that answers from memory, so they
// need no HTTP server. What only the real client can do (the token check, GitHub's
// published host keys) stays on `github::Client`.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "areas/areas.hpp"
#include "github/teams.hpp"
#include "support/error.hpp"

namespace orvanta::github {

/// Wrapped by the failure of every query that `RepoSource::Cancel` ended or refused.
inline const support::Error ErrCancelled = support::Error::Sentinel("operação cancelada");

/// A listing that waits out a short rate limit before asking for a page again.
struct LimitWait {
    /// The page's address, client_secret redacted.
    std::string URL{};
    std::chrono::seconds wait{};
    /// Which new attempt follows the wait: 1 or 2.
    int attempt = 0;
    /// False when the wait begins; true when it is over and the page is asked again.
    bool over = false;

    /// What to tell the user while waiting.
    std::string Text() const;
};

/// Where the teams and repositories of an organisation come from.
class RepoSource {
public:
    virtual ~RepoSource() = default;

    /// The user's teams that belong to `org` (letter case ignored); never empty on success.
    virtual support::Result<std::vector<Team>> ListUserTeams(std::string_view org) = 0;
    /// Every repository of the team `slug` of `org`, with its area.
    virtual support::Result<std::vector<areas::Repo>> ListTeamRepos(std::string_view org,
                                                                    std::string_view slug) = 0;
    /// Every repository of `org`, archived ones included, with its area.
    virtual support::Result<std::vector<areas::Repo>> ListOrgRepos(std::string_view org) = 0;

    /// Ends every query on its way at once and makes every later one fail, each with
    /// an error wrapping `ErrCancelled`. Safe to call from any thread while another
    /// is inside a query, and more than once; there is no undoing it.
    virtual void Cancel() noexcept = 0;

    /// Who is told when a listing starts and ends waiting out a rate limit; called on
    /// the thread that runs the listing. Only while no query is on its way.
    virtual void SetLimitNotice(std::function<void(const LimitWait&)> notice) = 0;

protected:
    // Only a whole source is copied or moved, never its base alone.
    RepoSource() = default;
    RepoSource(const RepoSource&) = default;
    RepoSource(RepoSource&&) = default;
    RepoSource& operator=(const RepoSource&) = default;
    RepoSource& operator=(RepoSource&&) = default;
};

}  // namespace orvanta::github
