#pragma once

#include <string>
#include <vector>

#include "cmd/streams.hpp"

namespace orvanta::cmd {

/// Parses `args` (the words after the program name) with the command tree, runs the
/// chosen handler and reports a failure as "Error: ..." and the usage on `io.err`.
/// Returns the process's exit status.
int Execute(const std::vector<std::string>& args, Streams& io);

/// The same over the process's own arguments and standard streams.
int Execute(int argc, char** argv);

}  // namespace orvanta::cmd
