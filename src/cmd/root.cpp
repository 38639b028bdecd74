#include "cmd/handlers.hpp"

namespace orvanta::cmd {

support::Result<void> runRoot(Streams&) { return support::Fail(notBuiltYet("orvanta-cli")); }

}  // namespace orvanta::cmd
