#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orvanta::auth {

// The private fallback file HOME/.orvanta-cli/config, used when the Secret Service
// cannot keep the token. It holds the token's bytes and nothing else.

/// The fallback file's folder in the home folder, and its name there.
inline constexpr std::string_view FileFolder = ".orvanta-cli";
inline constexpr std::string_view FileName = "config";

/// The fallback file's path, or an error when HOME is not set.
support::Result<std::string> configFilePath();

/// Writes the token to the fallback file (folder 0700, file 0600). The new content
/// goes to a temporary file in the same folder and replaces the old file only once
/// it is on disk, so a crash or a full disk never loses the token stored before; a
/// signal that ends the process meanwhile removes the temporary file first.
support::Result<void> setFile(const std::string& token);

/// The fallback file's content unchanged, or `errNoToken` when there is no path, no
/// readable regular file, or an empty one.
support::Result<std::string> getFile();

/// Removes the fallback file, and any temporary copy of it that an interrupted
/// write left beside it; a file that is not there counts as removed.
support::Result<void> clearFile();

}  // namespace orvanta::auth
