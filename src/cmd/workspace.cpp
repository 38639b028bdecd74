#include "cmd/handlers.hpp"

namespace orvanta::cmd {

support::Result<void> runWorkspace(Streams&) { return support::Fail(notBuiltYet("workspace")); }

}  // namespace orvanta::cmd
