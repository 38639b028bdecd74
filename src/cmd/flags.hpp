#pragma once

#include <string>

namespace orvanta::cmd {

// Program-wide flag variables. Commands that name the same variable share it;
// a handler run from the main menu sees the defaults.
extern std::string doctorAreaFlag;         // doctor --area
extern std::string reposAreaFlag;          // repos clone --area, repos list --area
extern bool cloneAllFlag;                  // repos clone --all
extern std::string reposOrgFlag;           // repos clone/list/teams --org
extern std::string setupOrgFlag;           // setup --org
extern std::string basePathFlag;           // workspace --base-path
extern bool completionNoDescriptionsFlag;  // completion SHELL --no-descriptions

inline constexpr const char* defaultOrg = "orvanta";

/// Puts every flag variable back to its default (tests run several commands in one process).
void ResetFlags();

}  // namespace orvanta::cmd
