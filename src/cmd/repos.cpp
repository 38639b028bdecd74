#include "cmd/handlers.hpp"

namespace orvanta::cmd {

support::Result<void> runReposList(Streams&) { return support::Fail(notBuiltYet("repos list")); }

support::Result<void> runReposTeams(Streams&) { return support::Fail(notBuiltYet("repos teams")); }

}  // namespace orvanta::cmd
