#pragma once

// What `repos teams`, `repos list` and direct-mode `repos clone` list and print,
// apart from where the listing comes from: each takes a github::RepoSource. The
// handlers hand them the client for the stored token, once their title is out;
// logic tests hand them a source in memory.

#include <vector>

#include "areas/areas.hpp"
#include "cmd/flags.hpp"
#include "cmd/streams.hpp"
#include "github/source.hpp"
#include "support/error.hpp"

namespace orvanta::cmd {

/// repos.cpp: the teams of `opts.org`, each with its repository count and
/// description, then the total. A failed listing prints nothing and is returned.
support::Result<void> printTeams(Streams& io, github::RepoSource& source, const ReposOptions& opts);

/// repos.cpp: the repositories of `opts.org` (of `opts.area` alone when set, taken
/// as written and unchecked) grouped by area, then the total. A failed listing
/// prints nothing and is returned.
support::Result<void> printRepos(Streams& io, github::RepoSource& source, const ReposOptions& opts);

/// repos_clone.cpp: direct mode's title and the repositories of `opts.org` that it
/// may clone: those of `opts.area` when set, which must be an area as written (told
/// only once the listing is in). Empty when there are none, which it has said.
support::Result<std::vector<areas::Repo>> listToClone(Streams& io, github::RepoSource& source,
                                                      const CloneOptions& opts);

}  // namespace orvanta::cmd
