#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "areas/areas.hpp"

namespace orvanta::github {

using areas::AllAreas;

/// The area of a repository, from its name alone: prefix rules, then suffix rules,
/// then keywords, else "misc".
std::string InferArea(std::string_view name);

/// The repositories grouped by `Area`, each group in input order; only areas that
/// occur are keys. Walk `AllAreas` to show the groups in order. Pass the list
/// with std::move when it is no longer needed: its entries are moved, not copied.
std::map<std::string, std::vector<areas::Repo>> CategorizeRepos(std::vector<areas::Repo> repos);

}  // namespace orvanta::github
