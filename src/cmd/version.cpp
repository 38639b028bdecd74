/*
 * Handles `version`: prints "orvanta-cli v" with the built-in version, then succeeds.
 */
#include <fmt/ostream.h>

#include "cmd/handlers.hpp"
#include "support/version.hpp"

namespace orvanta::cmd {

support::Result<void> runVersion(Streams& io) {
    fmt::print(io.out, "orvanta-cli v{}\n", support::Version);
    return {};
}

}  // namespace orvanta::cmd
