#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "areas/areas.hpp"
#include "support/error.hpp"

namespace orvanta::workspace {

/// The areas whose folders `Setup` makes up front, in report order. "misc" is left
/// out on purpose: its folder appears with the first repository of that area.
inline constexpr std::array<std::string_view, 6> FolderAreas = [] {
    static_assert(areas::AllAreas.back() == "misc");
    std::array<std::string_view, 6> folders{};
    std::copy_n(areas::AllAreas.begin(), folders.size(), folders.begin());
    return folders;
}();

/// The fixed organisation folder below the base, whatever organisation is listed.
inline constexpr std::string_view OrgFolder = "orvanta";

/// What happened to one workspace folder.
enum Status : int {
    StatusCreated = 0,  // nothing was there; the folder was made
    StatusExists = 1,   // some entry was already there and was left alone
    StatusError = 2,    // the path could not be examined or the folder not made
};

/// A short English name of the value, for logs and test messages.
std::string_view String(Status status);

/// The outcome for one area folder of `Setup`.
struct FolderResult {
    std::string Path;
    workspace::Status Status = StatusCreated;
    std::optional<support::Error> Err;  // set exactly when Status is StatusError
};

/// Where the default base folder lies in the home folder.
inline constexpr std::string_view DefaultBaseInHome = "Documents/Projects";

/// The default base folder: the home folder joined with Documents/Projects.
/// The home of the user database's entry for the real user id, else HOME when
/// that entry is missing or names no home, else nothing (a relative
/// Documents/Projects).
std::string DefaultBasePath();

/// Makes base/orvanta/<area> for each of `FolderAreas`, with missing parents, and
/// reports each folder; one folder's failure never stops the others.
std::vector<FolderResult> Setup(std::string_view basePath);

/// Makes sure base/orvanta/<area> is a folder, making missing parents.
/// Fails with "não foi possível criar <path>: <cause>", the cause kept inside.
support::Result<void> EnsureArea(std::string_view basePath, std::string_view area);

/// base/orvanta/<area>/<name>, joined and cleaned lexically. Touches nothing.
std::string ResolveDestPath(std::string_view basePath, std::string_view area, std::string_view name);

/// True when the real user id is the superuser's.
bool IsRunningAsRoot();

/// The elements joined with '/', empty ones skipped, then cleaned: repeated
/// separators collapse, "." goes, ".." takes the element before it, no trailing
/// separator. All empty gives "". Shared by the clone step.
std::string JoinPath(std::initializer_list<std::string_view> elements);

/// The shortest lexically equal form of `path` ("." for an empty result).
std::string CleanPath(std::string_view path);

}  // namespace orvanta::workspace
