#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/system.hpp"

namespace orvanta::github {

/// The largest file of certificate authorities that the client reads (Debian's
/// whole bundle is a quarter of a MiB).
inline constexpr std::size_t MaxTrustFileBytes = std::size_t{16} << 20;

/// Checks, before any request, the file of authorities that `setting` names: a
/// regular file of at most `MaxTrustFileBytes` holding at least one PEM
/// certificate. Otherwise an error naming the setting and the path, rather than
/// libcurl's words at the first handshake (or no words at all: opening a FIFO
/// would wait for a writer forever). On success the file, open, so that what is
/// loaded is what was checked.
support::Result<support::Fd> CheckTrustFile(std::string_view setting, const std::string& path);

/// Checks the folder of authorities that `setting` names: a folder that can be read.
support::Result<void> CheckTrustDir(std::string_view setting, const std::string& path);

}  // namespace orvanta::github
