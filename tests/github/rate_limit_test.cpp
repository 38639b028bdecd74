// Rate limits as GitHub sends them: 403 or 429, the hourly limit (X-RateLimit-Remaining
// 0) and the secondary one (Retry-After), on the user request and in listings.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "github/client.hpp"
#include "testkit/fake_github.hpp"
#include "testkit/gate.hpp"

namespace orvanta::github {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testkit::FakeGitHub;
using testkit::FakeRequest;
using testkit::FakeResponse;
using testkit::RepoSpec;

using Headers = std::vector<std::pair<std::string, std::string>>;

const auto epoch = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

TEST(RateLimit, BothStatusesAndBothKindsEndWithTheWaitInBrackets) {
    FakeGitHub gh;
    struct Case {
        int status;
        Headers headers;
        std::string tail;
        bool limited;
    };
    const Case cases[] = {
        {403,
         {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1700000125"}},
         "[limite de requisições renova em 2m05s]",
         true},
        {429,
         {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1700000125"}},
         "[limite de requisições renova em 2m05s]",
         true},
        // Secondary: quota left, Retry-After says how long.
        {429,
         {{"X-RateLimit-Remaining", "4990"}, {"Retry-After", "30"}},
         "[limite de requisições renova em 30s]",
         true},
        {403,
         {{"X-RateLimit-Remaining", "4990"}, {"Retry-After", "90"}},
         "[limite de requisições renova em 1m30s]",
         true},
        // Both: the explicit wait wins over the hourly reset.
        {403,
         {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1700003000"}, {"Retry-After", "45"}},
         "[limite de requisições renova em 45s]",
         true},
        // 429 is always a limit, even when it says nothing of when it ends.
        {429, {}, "[limite de requisições esgotado]", true},
        {429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "[limite de requisições esgotado]", true},
        // A 403 with quota left and no Retry-After is a refusal, not a limit.
        {403, {{"X-RateLimit-Remaining", "12"}}, "[]", false},
    };
    const Case* current = nullptr;
    gh.Route("/user", [&](const FakeRequest&) {
        return FakeResponse{
            .status = current->status,
            .body = FakeGitHub::ErrorBody("You have exceeded a secondary rate limit", "", current->status),
            .headers = current->headers};
    });
    auto c = NewClient("tok", {.apiRoot = gh.URL(), .now = [] { return epoch; }});
    for (const auto& tc : cases) {
        current = &tc;
        const std::string label = std::to_string(tc.status) + " " + tc.tail;
        auto r = c.Get("user");
        ASSERT_FALSE(r) << label;
        EXPECT_EQ(r.error().Message(), "GET " + gh.URL() + "user: " + std::to_string(tc.status) +
                                           " You have exceeded a secondary rate limit " + tc.tail)
            << label;
        EXPECT_EQ(support::Is(r.error(), ErrRateLimited), tc.limited) << label;
    }
}

TEST(RateLimit, TheUserRequestNamesTheLimitAndItsResetNeverAnInvalidToken) {
    FakeGitHub gh;
    const std::pair<int, Headers> answers[] = {
        {403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1700000125"}}},
        {429, {{"X-RateLimit-Remaining", "4000"}, {"Retry-After", "20"}}},
    };
    for (const auto& [status, headers] : answers) {
        gh.Json("/user", FakeGitHub::ErrorBody("API rate limit exceeded for user ID 1.", "", status), status,
                headers);
        const std::size_t before = gh.Requests().size();
        auto c = NewClient("ghp_16C7e42F292c6912E7710c838347Ae178B4a",
                           {.apiRoot = gh.URL(), .now = [] { return epoch; }});
        auto r = c.CheckToken();
        ASSERT_FALSE(r) << status;
        EXPECT_TRUE(support::Is(r.error(), ErrRateLimited)) << status;
        EXPECT_THAT(r.error().Message(),
                    testing::StartsWith("limite de requisições do GitHub atingido: GET " + gh.URL() +
                                        "user: " + std::to_string(status) +
                                        " API rate limit exceeded for user ID 1. "
                                        "[limite de requisições renova em "));
        EXPECT_EQ(r.error().Message().find("token inválido"), std::string::npos);
        // The user request is not a listing: asked once, no wait.
        EXPECT_EQ(gh.Requests().size(), before + 1) << status;
    }
}

/// An organisation listing of `pages` pages, whose page `limitedPage` GitHub refuses
/// `times` times for a rate limit with `headers`, then answers.
struct LimitedListing {
    FakeGitHub gh;
    std::vector<RepoSpec> repos;
    std::atomic<int> refusals{0};
    std::mutex mu;
    std::vector<std::chrono::seconds> waits;
    std::vector<std::string> notices;
    std::vector<std::size_t> seenAtWait;  // requests the server had seen when a wait began

    LimitedListing(int pages, int limitedPage, int times, int status, const Headers& headers) {
        for (int i = 0; i < pages * 100; ++i) repos.push_back({.name = "repo-" + std::to_string(i)});
        auto serve = gh.PagesHandler("/orgs/orvanta/repos", FakeGitHub::RepoPages(repos));
        gh.Route("/orgs/orvanta/repos", [=, this](const FakeRequest& req) {
            const int page = req.hasParam("page") ? std::stoi(req.param("page")) : 1;
            if (page == limitedPage && refusals.load() < times) {
                ++refusals;
                return FakeResponse{.status = status,
                                    .body = FakeGitHub::ErrorBody("You have exceeded a secondary rate limit"),
                                    .headers = headers};
            }
            return serve(req);
        });
    }

    Client client() {
        return NewClient("tok", {.apiRoot = gh.URL(),
                                 .limitNotice =
                                     [this](const LimitWait& w) {
                                         std::lock_guard lock(mu);
                                         notices.push_back(w.Text() + (w.over ? " (fim)" : ""));
                                     },
                                 .limitWait =
                                     [this](std::chrono::seconds wait) {
                                         std::lock_guard lock(mu);
                                         waits.push_back(wait);
                                         seenAtWait.push_back(gh.Requests().size());
                                     }});
    }

    int asked(int page) const {
        int n = 0;
        for (const auto& r : gh.Requests()) {
            const int p = r.hasParam("page") ? std::stoi(r.param("page")) : 1;
            n += p == page;
        }
        return n;
    }
};

TEST(RateLimit, AListingWaitsOutAShortLimitTwiceForOnePage) {
    // Page 5 of 8 is asked side by side with its neighbours; page 1 alone.
    for (int limitedPage : {5, 1}) {
        LimitedListing l(8, limitedPage, 2, 429, {{"Retry-After", "7"}, {"X-RateLimit-Remaining", "4000"}});
        auto c = l.client();
        auto r = c.ListOrgRepos("orvanta");
        ASSERT_TRUE(r) << r.error().Message();
        ASSERT_EQ(r->size(), l.repos.size());
        for (std::size_t i = 0; i < r->size(); ++i) ASSERT_EQ((*r)[i].Name, l.repos[i].name);
        EXPECT_EQ(l.waits, (std::vector<std::chrono::seconds>{7s, 7s})) << limitedPage;
        EXPECT_EQ(l.asked(limitedPage), 3) << limitedPage;
        EXPECT_EQ(l.notices,
                  (std::vector<std::string>{
                      "Limite de requisições do GitHub atingido; nova tentativa em 7s (1 de 2)",
                      "Limite de requisições do GitHub atingido; nova tentativa em 7s (1 de 2) (fim)",
                      "Limite de requisições do GitHub atingido; nova tentativa em 7s (2 de 2)",
                      "Limite de requisições do GitHub atingido; nova tentativa em 7s (2 de 2) (fim)"}))
            << limitedPage;
        // No page is asked twice but the limited one.
        for (int p = 1; p <= 8; ++p) {
            if (p == limitedPage) continue;
            EXPECT_EQ(l.asked(p), 1) << p;
        }
    }
}

TEST(RateLimit, ALongLimitAThirdRefusalOrAnHourlyLimitEndsTheListingWithTheWait) {
    struct Case {
        std::string name;
        int times;
        int status;
        Headers headers;
        std::size_t waits;
        std::string tail;
    };
    const Case cases[] = {
        {"third refusal", 3, 429, {{"Retry-After", "7"}}, 2, "[limite de requisições renova em 7s]"},
        {"over a minute", 1, 403, {{"Retry-After", "61"}}, 0, "[limite de requisições renova em 1m01s]"},
        {"hourly limit", 1, 403, {{"X-RateLimit-Remaining", "0"}}, 0, "[limite de requisições esgotado]"},
        {"no Retry-After", 1, 429, {}, 0, "[limite de requisições esgotado]"},
    };
    for (const auto& tc : cases) {
        LimitedListing l(8, 5, tc.times, tc.status, tc.headers);
        auto c = l.client();
        auto r = c.ListOrgRepos("orvanta");
        ASSERT_FALSE(r) << tc.name;
        EXPECT_EQ(r.error().Message(),
                  "erro ao listar repositórios da org \"orvanta\": GET " + l.gh.URL() +
                      "orgs/orvanta/repos?page=5&per_page=100&type=all: " + std::to_string(tc.status) +
                      " You have exceeded a secondary rate limit " + tc.tail)
            << tc.name;
        EXPECT_TRUE(support::Is(r.error(), ErrRateLimited)) << tc.name;
        EXPECT_EQ(l.waits.size(), tc.waits) << tc.name;
        EXPECT_EQ(l.asked(5), tc.waits + 1) << tc.name;
    }
}

TEST(RateLimit, NothingNewIsAskedWhileWaiting) {
    // The second of two pages asked one after the other is refused: during the wait
    // the server has seen exactly the two requests, and afterwards only the page
    // asked again comes before the end.
    LimitedListing l(2, 2, 1, 429, {{"Retry-After", "3"}});
    auto c = l.client();
    auto r = c.ListOrgRepos("orvanta");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(l.seenAtWait, std::vector<std::size_t>{2});
    EXPECT_EQ(l.gh.Requests().size(), 3u);
    EXPECT_EQ(l.asked(2), 2);
}

TEST(RateLimit, CancelEndsTheWaitAtOnce) {
    for (int limitedPage : {5, 1}) {
        LimitedListing l(8, limitedPage, 1, 429, {{"Retry-After", "60"}});
        testkit::Gate waiting;
        // The client's own wait: a minute unless the cancel ends it.
        auto c = NewClient("tok", {.apiRoot = l.gh.URL(), .limitNotice = [&](const LimitWait& w) {
                                       if (!w.over) waiting.Open();
                                   }});
        auto done = std::async(std::launch::async, [&] { return c.ListOrgRepos("orvanta"); });
        ASSERT_TRUE(waiting.Wait()) << limitedPage;
        c.Cancel();
        ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << limitedPage;
        auto r = done.get();
        ASSERT_FALSE(r) << limitedPage;
        EXPECT_TRUE(support::Is(r.error(), ErrCancelled)) << limitedPage;
        // The refused page was not asked again.
        EXPECT_EQ(l.asked(limitedPage), 1) << limitedPage;
    }
}

TEST(FakeGitHubShapes, DocumentedRecordsAndErrorBodiesReadAsTheSmallOnes) {
    FakeGitHub gh;
    const std::vector<RepoSpec> repos = {{.name = "pagamentos-api", .isPrivate = true},
                                         {.name = "lib-antiga", .archived = true, .description = "velha"}};
    gh.Paged("/orgs/orvanta/repos",
             {FakeGitHub::DocumentedReposJSON({repos[0]}), FakeGitHub::DocumentedReposJSON({repos[1]})});
    gh.Json("/user/teams",
            FakeGitHub::DocumentedTeamsJSON(
                {{.id = 2, .name = "Plataforma", .slug = "plataforma", .org = "orvanta", .reposCount = 4}}));
    gh.Json("/user", FakeGitHub::ErrorBody("Bad credentials", "", 401), 401);
    auto c = NewClient("tok", {.apiRoot = gh.URL()});

    auto listed = c.ListOrgRepos("orvanta");
    ASSERT_TRUE(listed) << listed.error().Message();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].Name, "pagamentos-api");
    EXPECT_TRUE((*listed)[0].Private);
    EXPECT_EQ((*listed)[0].Description, "");
    EXPECT_EQ((*listed)[0].SSHURL, "git@github.com:orvanta/pagamentos-api.git");
    EXPECT_TRUE((*listed)[1].Archived);
    EXPECT_EQ((*listed)[1].Description, "velha");

    auto teams = c.ListUserTeams("orvanta");
    ASSERT_TRUE(teams) << teams.error().Message();
    ASSERT_EQ(teams->size(), 1u);
    EXPECT_EQ((*teams)[0].ID, 2);
    EXPECT_EQ((*teams)[0].Slug, "plataforma");
    EXPECT_EQ((*teams)[0].Description, "");
    EXPECT_EQ((*teams)[0].RepoCount, 4);

    EXPECT_EQ(c.CheckToken().error().Message(),
              "token inválido ou sem acesso: GET " + gh.URL() + "user: 401 Bad credentials []");
}

}  // namespace
}  // namespace orvanta::github
