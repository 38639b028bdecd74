#include "cmd/handlers.hpp"

namespace orvanta::cmd {

support::Result<void> runSetup(Streams&) { return support::Fail(notBuiltYet("setup")); }

}  // namespace orvanta::cmd
