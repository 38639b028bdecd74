#include "doctor/catalogue.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace orvanta::doctor {

namespace {

// The tool areas of a tool that every developer needs. They are the catalogue's
// own, not the organisation's list of areas: no tool is needed for "misc".
const std::vector<std::string> everyToolArea{"backend", "frontend", "mobile", "libs", "infra", "agents"};

}  // namespace

const std::vector<Tool>& Catalogue() {
    static const std::vector<Tool> catalogue{
        {"Git", "git", {"--version"}, everyToolArea, true, {"brew install git", "apt install git"}},
        {"Go",
         "go",
         {"version"},
         {"backend", "libs"},
         false,
         {"brew install go", "snap install go --classic"}},
        {"Node.js",
         "node",
         {"--version"},
         {"backend", "frontend", "mobile"},
         false,
         {"brew install node", "apt install nodejs"}},
        {"pnpm",
         "pnpm",
         {"--version"},
         {"backend", "frontend"},
         false,
         {"npm install -g pnpm", "npm install -g pnpm"}},
        {"Docker",
         "docker",
         {"--version"},
         everyToolArea,
         false,
         {"brew install --cask docker", "apt install docker.io"}},
        {"AWS CLI",
         "aws",
         {"--version"},
         {"backend", "infra"},
         false,
         {"brew install awscli", "apt install awscli"}},
        {"kubectl",
         "kubectl",
         {"version", "--client"},
         {"infra"},
         false,
         {"brew install kubectl", "snap install kubectl --classic"}},
        {"Terraform",
         "terraform",
         {"--version"},
         {"infra"},
         false,
         {"brew install terraform", "snap install terraform"}},
        {"Infisical",
         "infisical",
         {"--version"},
         everyToolArea,
         false,
         {"brew install infisical/get-cli/infisical",
          "curl -1sLf 'https://dl.cloudsmith.io/public/infisical/infisical-cli/setup.deb.sh' | sudo -E bash "
          "&& "
          "sudo apt install infisical"}},
    };
    return catalogue;
}

std::vector<Tool> ToolsForArea(std::string_view area) {
    std::vector<Tool> tools;
    for (const Tool& t : Catalogue()) {
        if (std::find(t.Areas.begin(), t.Areas.end(), area) != t.Areas.end()) tools.push_back(t);
    }
    return tools;
}

std::vector<std::string> ValidAreas() {
    std::vector<std::string> areas;
    for (const Tool& t : Catalogue()) {
        for (const std::string& a : t.Areas) {
            if (std::find(areas.begin(), areas.end(), a) == areas.end()) areas.push_back(a);
        }
    }
    return areas;
}

std::optional<std::string> CanonicalToolArea(std::string_view area) {
    for (std::string& a : ValidAreas()) {
        if (support::EqualFold(a, area)) return std::move(a);
    }
    return std::nullopt;
}

bool IsValidArea(std::string_view area) {
    return CanonicalToolArea(area).has_value();
}

}  // namespace orvanta::doctor
