#include "cmd/handlers.hpp"

namespace orvanta::cmd {

support::Result<void> runAuthSet(Streams&) { return support::Fail(notBuiltYet("auth set")); }

support::Result<void> runAuthStatus(Streams&) { return support::Fail(notBuiltYet("auth status")); }

support::Result<void> runAuthClear(Streams&) { return support::Fail(notBuiltYet("auth clear")); }

}  // namespace orvanta::cmd
