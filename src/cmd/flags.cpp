#include "cmd/flags.hpp"

namespace orvanta::cmd {

std::string doctorAreaFlag;
std::string reposAreaFlag;
bool cloneAllFlag = false;
std::string reposOrgFlag = defaultOrg;
std::string setupOrgFlag = defaultOrg;
std::string basePathFlag;
bool completionNoDescriptionsFlag = false;

void ResetFlags() {
    doctorAreaFlag.clear();
    reposAreaFlag.clear();
    cloneAllFlag = false;
    reposOrgFlag = defaultOrg;
    setupOrgFlag = defaultOrg;
    basePathFlag.clear();
    completionNoDescriptionsFlag = false;
}

}  // namespace orvanta::cmd
