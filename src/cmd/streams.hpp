#pragma once

#include <iostream>

#include "support/error.hpp"

namespace orvanta::cmd {

/// Where a handler reads and writes: the process's streams in the program,
/// string streams in tests.
struct Streams {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
};

/// Every handler has this shape: it writes its report to `io` and returns
/// success or the error that the command tree reports.
using Handler = support::Result<void> (*)(Streams& io);

/// Returned by a handler that has already said everything and must end the
/// process with exit status 1 without an "Error:" line (the doctor's verdict).
inline const support::Error errExitFailure = support::Error::Sentinel("exit status 1");

}  // namespace orvanta::cmd
