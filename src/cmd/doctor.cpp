#include "cmd/handlers.hpp"

namespace orvanta::cmd {

support::Result<void> runDoctor(Streams&) { return support::Fail(notBuiltYet("doctor")); }

}  // namespace orvanta::cmd
