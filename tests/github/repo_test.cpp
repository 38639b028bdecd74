#include "github/repo.hpp"

#include <gtest/gtest.h>

namespace orvanta::github {
namespace {

TEST(InferArea, FollowsPrefixThenSuffixThenKeywordRules) {
    struct Case {
        const char* name;
        const char* area;
    };
    const Case cases[] = {
        {"backend-payments", "backend"},      // prefix "backend-"
        {"Backend_Core", "backend"},          // lower-cased, then prefix "backend_"
        {"mobile-api", "mobile"},             // prefix beats suffix "-api"
        {"infra-backend", "infra"},           // prefix beats suffix "-backend"
        {"lib-utils-api", "libs"},            // prefix "lib-"
        {"agents_runner", "agents"},          // prefix "agents_"
        {"notification-service", "backend"},  // suffix "-service"
        {"payments-ms", "backend"},           // suffix "-ms"
        {"admin-frontend", "frontend"},       // suffix "-frontend"
        {"store_mobile", "mobile"},           // no "_mobile" suffix: keyword "mobile"
        {"portal-vendas", "frontend"},        // keyword "portal"
        {"app-loja", "mobile"},               // keyword "app"
        {"chatapp-agent", "mobile"},          // keyword "app" (row 3) beats "agent" (row 5)
        {"terraform-modules", "infra"},       // keyword "terraform"
        {"k8s-manifests", "infra"},           // keyword "k8s"
        {"ai-agents", "agents"},              // keyword "agent"
        {"libsodium", "libs"},                // keyword "lib": "libs-" needs the hyphen
        {"design-sdk", "libs"},               // keyword "sdk"
        {"api-gateway", "misc"},              // "api" is only a suffix rule
        {"docs", "misc"},                     // nothing matches
        {"", "misc"},                         // nothing matches
        {"ÉQUIPE-BACKEND", "backend"},        // Unicode lower-casing keeps the rules working
    };
    for (const auto& c : cases) EXPECT_EQ(InferArea(c.name), c.area) << c.name;
}

TEST(CategorizeRepos, GroupsByAreaInInputOrder) {
    EXPECT_TRUE(CategorizeRepos({}).empty());
    std::vector<areas::Repo> repos{
        {.Name = "a", .Area = "libs"}, {.Name = "b", .Area = "backend"}, {.Name = "c", .Area = "libs"}};
    auto groups = CategorizeRepos(repos);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups["libs"].size(), 2u);
    EXPECT_EQ(groups["libs"][0].Name, "a");
    EXPECT_EQ(groups["libs"][1].Name, "c");
    EXPECT_EQ(groups["backend"][0].Name, "b");
}

TEST(IsValidArea, TheSevenAreasUnderEitherCaseRule) {
    using areas::CaseRule;
    const struct {
        const char* text;
        CaseRule rule;
        bool valid;
    } cases[] = {
        {"misc", CaseRule::Exact, true},         {"agents", CaseRule::Exact, true},
        {"Infra", CaseRule::Exact, false},       {"", CaseRule::Exact, false},
        {"lib", CaseRule::Exact, false},         {"Infra", CaseRule::IgnoreCase, true},
        {"MISC", CaseRule::IgnoreCase, true},    {"", CaseRule::IgnoreCase, false},
        {"infras", CaseRule::IgnoreCase, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(areas::IsValidArea(c.text, c.rule), c.valid)
            << c.text << (c.rule == CaseRule::Exact ? " exact" : " any case");
    // Under either rule the area comes back as the list spells it.
    EXPECT_EQ(areas::FindArea("BackEnd", CaseRule::IgnoreCase).value_or("?"), "backend");
}

}  // namespace
}  // namespace orvanta::github
