#include "cmd/handlers.hpp"

namespace orvanta::cmd {

support::Result<void> runReposClone(Streams&) { return support::Fail(notBuiltYet("repos clone")); }

}  // namespace orvanta::cmd
