/*
 * Holds the fixed list of development tools the doctor checks, each with its version arguments,
 * the areas that need it, whether it is essential and its install hints. From that list it derives
 * the per-area tool lists and the set of tool areas. Every area name in the list is checked
 * against areas::AllAreas when the program is compiled, and every lookup walks the one static list
 * in its order.
 */
#include "doctor/catalogue.hpp"

#include <algorithm>

#include "areas/areas.hpp"

namespace orvanta::doctor {

namespace {

// A tool area: one of the organisation's areas, checked when the program is compiled.
consteval std::string_view area(std::string_view name) {
    for (std::string_view a : areas::AllAreas)
        if (a == name) return a;
    // In a consteval call this throw is reached only for an unknown name, so a misspelt area
    // becomes a compile error rather than a runtime exception.
    throw "not one of areas::AllAreas";
}

// The tool areas of a tool that every developer needs: every area but "misc", which
// no tool serves.
static_assert(areas::AllAreas.back() == "misc");
// Every area except the last one, which the static_assert above pins to "misc".
const std::vector<std::string_view> everyToolArea(areas::AllAreas.begin(), areas::AllAreas.end() - 1);

}  // namespace

const std::vector<Tool>& Catalogue() {
    // Built on the first call and kept for the life of the program; callers get a reference to it.
    static const std::vector<Tool> catalogue{
        {"Git", "git", {"--version"}, everyToolArea, true, {"brew install git", "apt install git"}},
        {"Go",
         "go",
         {"version"},
         {area("backend"), area("libs")},
         false,
         {"brew install go", "snap install go --classic"}},
        {"Node.js",
         "node",
         {"--version"},
         {area("backend"), area("frontend"), area("mobile")},
         false,
         {"brew install node", "apt install nodejs"}},
        {"pnpm",
         "pnpm",
         {"--version"},
         {area("backend"), area("frontend")},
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
         {area("backend"), area("infra")},
         false,
         {"brew install awscli", "apt install awscli"}},
        {"kubectl",
         "kubectl",
         {"version", "--client"},
         {area("infra")},
         false,
         {"brew install kubectl", "snap install kubectl --classic"}},
        {"Terraform",
         "terraform",
         {"--version"},
         {area("infra")},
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
        // This is an exact comparison, so "Backend" finds nothing; CanonicalToolArea is the
        // case-blind lookup.
        if (std::find(t.Areas.begin(), t.Areas.end(), area) != t.Areas.end()) tools.push_back(t);
    }
    return tools;
}

std::vector<std::string> ValidAreas() {
    std::vector<std::string> found;
    for (const Tool& t : Catalogue()) {
        for (std::string_view a : t.Areas) {
            // The linear check keeps the order of first appearance. Git comes first and lists
            // every tool area, so the result follows everyToolArea's order.
            if (std::find(found.begin(), found.end(), a) == found.end()) found.emplace_back(a);
        }
    }
    return found;
}

std::optional<std::string> CanonicalToolArea(std::string_view text) {
    const std::vector<std::string> valid = ValidAreas();
    // FindArea takes string_views. These point into `valid`, which lives until the function
    // returns, and the match is copied into a string before it is returned.
    const std::vector<std::string_view> among(valid.begin(), valid.end());
    auto found = areas::FindArea(text, areas::CaseRule::IgnoreCase, among);
    if (!found) return std::nullopt;
    return std::string(*found);
}

bool IsValidArea(std::string_view text) {
    return CanonicalToolArea(text).has_value();
}

}  // namespace orvanta::doctor
