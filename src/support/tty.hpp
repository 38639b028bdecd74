#pragma once

#include <string>

#include "support/error.hpp"

namespace orvanta::support {

/// True when `fd` is open on a terminal.
bool IsTerminal(int fd);

/// Reads one line from the terminal `fd` with echo off, for secrets typed at a
/// prompt. The line end is not part of the result, and the typed Enter is not
/// echoed either. The terminal's previous settings come back on every way out:
/// on return, on error, on an exception, and when a signal that ends the process
/// arrives while reading (the settings are restored, then the signal ends the
/// process as it would have). Stopped (Ctrl-Z), the terminal echoes again for the
/// shell; continued in the foreground, echo is off again before the next key is
/// read. End of input before any byte is an error.
Result<std::string> ReadHiddenLine(int fd);

}  // namespace orvanta::support
