#pragma once

#include <string>

namespace orvanta::github {

/// One repository of the organisation, as the queries return it.
struct Repo {
    std::string Name;
    std::string CloneURL;  // HTTPS clone address
    std::string SSHURL;    // SSH clone address
    std::string Area;      // one of AllAreas, inferred from Name
    bool Archived = false;
    std::string Description;
    bool Private = false;
};

}  // namespace orvanta::github
