#pragma once

#include <cstdint>
#include <string>

namespace orvanta::github {

/// One team of the user in the organisation, as `ListUserTeams` returns it.
struct Team {
    std::int64_t ID = 0;
    std::string Name{};
    std::string Slug{};  // the team's name as used in paths
    std::string Description{};
    std::string Privacy{};
    std::int64_t RepoCount = 0;
};

}  // namespace orvanta::github
