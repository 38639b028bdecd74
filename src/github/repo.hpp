#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::github {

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

/// The seven areas, in the order every grouped listing walks them.
inline constexpr std::array<std::string_view, 7> AllAreas = {"backend", "frontend", "mobile", "libs",
                                                             "infra",   "agents",   "misc"};

/// The area of a repository, from its name alone: prefix rules, then suffix rules,
/// then keywords, else "misc".
std::string InferArea(std::string_view name);

/// The repositories grouped by `Area`, each group in input order; only areas that
/// occur are keys. Walk `AllAreas` to show the groups in order. Pass the list
/// with std::move when it is no longer needed: its entries are moved, not copied.
std::map<std::string, std::vector<Repo>> CategorizeRepos(std::vector<Repo> repos);

/// True when `area` is one of `AllAreas`, letter case included.
bool IsValidArea(std::string_view area);

}  // namespace orvanta::github
