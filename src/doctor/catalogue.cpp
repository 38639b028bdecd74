#include <algorithm>

#include <utf8proc.h>

#include "doctor/doctor.hpp"

namespace orvanta::doctor {

namespace {

const std::vector<std::string> allSix{"backend", "frontend", "mobile", "libs", "infra", "agents"};

/// The code point's simple case fold. Folds that only exist as several code points
/// (ß → ss, İ → i̇) are full folds, which a simple fold leaves alone.
utf8proc_int32_t foldRune(utf8proc_int32_t cp) {
    utf8proc_int32_t out[4];
    int boundclass = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(cp, out, 4, UTF8PROC_CASEFOLD, &boundclass);
    return n == 1 ? out[0] : cp;
}

/// Equal under simple case folding; text that is not valid UTF-8 matches only itself.
bool equalFold(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto data = [](std::string_view s, std::size_t i) {
        return reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        utf8proc_int32_t ca = 0, cb = 0;
        utf8proc_ssize_t na = utf8proc_iterate(data(a, i), static_cast<utf8proc_ssize_t>(a.size() - i), &ca);
        utf8proc_ssize_t nb = utf8proc_iterate(data(b, j), static_cast<utf8proc_ssize_t>(b.size() - j), &cb);
        if (na <= 0 || nb <= 0) return false;
        if (ca != cb && foldRune(ca) != foldRune(cb)) return false;
        i += static_cast<std::size_t>(na);
        j += static_cast<std::size_t>(nb);
    }
    return i == a.size() && j == b.size();
}

}  // namespace

const std::vector<Tool>& Catalogue() {
    static const std::vector<Tool> catalogue{
        {"Git", "git", {"--version"}, allSix, true, {"brew install git", "apt install git"}},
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
         allSix,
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
         allSix,
         false,
         {"brew install infisical/get-cli/infisical",
          "curl -1sLf 'https://dl.cloudsmith.io/public/infisical/infisical-cli/setup.deb.sh' | sudo -E bash "
          "&& "
          "sudo apt install infisical"}},
    };
    return catalogue;
}

const std::string& ToolResult::InstallCmd() const {
#if defined(__APPLE__)
    return Tool.InstallHint.MacOS;
#else
    // Linux, and any other Unix: the Linux hint is the closer guess there.
    return Tool.InstallHint.Linux;
#endif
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

std::optional<std::string> CanonicalArea(std::string_view area) {
    for (std::string& a : ValidAreas()) {
        if (equalFold(a, area)) return std::move(a);
    }
    return std::nullopt;
}

bool IsValidArea(std::string_view area) {
    return CanonicalArea(area).has_value();
}

bool HasEssentialMissing(const std::vector<ToolResult>& results) {
    return std::any_of(results.begin(), results.end(),
                       [](const ToolResult& r) { return r.Tool.Essential && !r.Found; });
}

}  // namespace orvanta::doctor
