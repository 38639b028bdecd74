#include "cmd/handlers.hpp"

namespace orvanta::cmd {

support::Result<void> runAuthCheck(Streams&) { return support::Fail(notBuiltYet("auth check")); }

}  // namespace orvanta::cmd
