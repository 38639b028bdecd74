#include "github/repo.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "support/text.hpp"

namespace orvanta::github {

namespace {

struct Rule {
    std::string_view affix;
    std::string_view area;
};

// Tried in order; the first match decides, so a prefix beats any suffix.
constexpr Rule prefixRules[] = {
    {"backend-", "backend"}, {"backend_", "backend"}, {"frontend-", "frontend"}, {"frontend_", "frontend"},
    {"mobile-", "mobile"},   {"mobile_", "mobile"},   {"lib-", "libs"},          {"lib_", "libs"},
    {"libs-", "libs"},       {"libs_", "libs"},       {"infra-", "infra"},       {"infra_", "infra"},
    {"agent-", "agents"},    {"agent_", "agents"},    {"agents-", "agents"},     {"agents_", "agents"},
};

// Suffixes carry a hyphen only: underscores count only in prefixes.
constexpr Rule suffixRules[] = {
    {"-backend", "backend"}, {"-frontend", "frontend"}, {"-mobile", "mobile"},
    {"-service", "backend"}, {"-ms", "backend"},        {"-api", "backend"},
};

struct KeywordRule {
    std::initializer_list<std::string_view> keywords;
    std::string_view area;
};

// The earlier row wins: "chatapp-agent" is mobile, not agents.
const KeywordRule keywordRules[] = {
    {{"backend"}, "backend"},      {{"frontend", "portal"}, "frontend"},
    {{"mobile", "app"}, "mobile"}, {{"infra", "k8s", "terraform"}, "infra"},
    {{"agent"}, "agents"},         {{"lib", "helper", "sdk"}, "libs"},
};

}  // namespace

std::string InferArea(std::string_view name) {
    // An ASCII name, as nearly all are, is lower-cased on the stack rather than
    // through support::AsciiLower: one allocation fewer per repository was part of
    // the gain measured on `repos list` over thousands of repositories
    // (bench/repos_list.sh).
    std::array<char, 128> small;
    std::string lower;
    std::string_view n;
    if (name.size() <= small.size() &&
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::transform(name.begin(), name.end(), small.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        n = std::string_view(small.data(), name.size());
    } else {
        lower = support::ToLower(name);
        n = lower;
    }
    for (const auto& r : prefixRules) {
        if (n.starts_with(r.affix)) return std::string(r.area);
    }
    for (const auto& r : suffixRules) {
        if (n.ends_with(r.affix)) return std::string(r.area);
    }
    for (const auto& r : keywordRules) {
        for (auto k : r.keywords) {
            if (n.find(k) != std::string_view::npos) return std::string(r.area);
        }
    }
    return "misc";
}

std::map<std::string, std::vector<areas::Repo>> CategorizeRepos(std::vector<areas::Repo> repos) {
    std::map<std::string, std::vector<areas::Repo>> groups;
    for (auto& r : repos) {
        auto& group = groups[r.Area];
        group.push_back(std::move(r));
    }
    return groups;
}

}  // namespace orvanta::github
