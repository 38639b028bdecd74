#pragma once

#include <string_view>

#include "cmd/streams.hpp"

namespace orvanta::cmd {

/// The `workspace` report for a chosen base path; `asRoot` puts the superuser
/// warning first. `runWorkspace` calls it with the real answers.
support::Result<void> workspaceReport(Streams& io, std::string_view basePath, bool asRoot);

}  // namespace orvanta::cmd
