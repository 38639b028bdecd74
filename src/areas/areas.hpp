#pragma once

#include <array>
#include <string>
#include <string_view>

// The organisation's areas and its repository record: the vocabulary shared by the
// GitHub queries that find repositories and the workspace that clones them, kept
// here so that the workspace can name a repository without the HTTP client.
namespace orvanta::areas {

/// The seven areas, in the order every grouped listing walks them. "misc" is
/// last: it takes what no naming rule claims.
inline constexpr std::array<std::string_view, 7> AllAreas = {"backend", "frontend", "mobile", "libs",
                                                             "infra",   "agents",   "misc"};

/// One repository of the organisation, as the queries return it.
struct Repo {
    std::string Name{};
    std::string CloneURL{};  // HTTPS clone address
    std::string SSHURL{};    // SSH clone address
    std::string Area{};      // one of AllAreas, inferred from Name
    bool Archived = false;
    std::string Description{};
    bool Private = false;
};

}  // namespace orvanta::areas
