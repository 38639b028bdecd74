#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "github/client.hpp"
#include "github/pages.hpp"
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

constexpr const char* reposPath = "/orgs/orvanta/repos";

/// Page 2's answer held back until page 3 has been asked: a client that asks pages
/// side by side gets past it at once, one that asks them one after another never
/// does. The hold is bounded only so that such a client fails the test rather than
/// hanging it. Once page 3 has been asked, nothing is held any more.
struct Meeting {
    testkit::Gate page3Asked;
    std::atomic<bool> met{false};
    std::chrono::milliseconds bound = 10s;

    void at(int page) {
        if (page == 3) page3Asked.Open();
        if (page == 2 && page3Asked.Wait(bound)) met = true;
    }
};

/// A listing of `count` pages of three repositories each, "r<page>-<i>", served at
/// `path`. Each page but the last names the next one and, while `namesLast` holds,
/// the last one too, as GitHub does. `odd` may change any answer afterwards. With
/// `meet`, pages 2 and 3 are asked side by side or the walk is held (see Meeting).
struct Listing {
    int count = 0;
    bool namesLast = true;
    std::function<void(int page, FakeResponse&)> odd{};
    std::chrono::milliseconds delay{0};
    bool meet = false;
    Meeting meeting;
};

std::string link(const std::string& base, int next, int last) {
    std::string out;
    if (next > 0) out = "<" + base + "?page=" + std::to_string(next) + "&per_page=100>; rel=\"next\"";
    if (last > 0) {
        out += out.empty() ? "" : ", ";
        out += "<" + base + "?page=" + std::to_string(last) + "&per_page=100>; rel=\"last\"";
    }
    return out;
}

void setLink(FakeResponse& r, const std::string& value) {
    std::erase_if(r.headers, [](const auto& h) { return h.first == "Link"; });
    if (!value.empty()) r.headers.emplace_back("Link", value);
}

std::shared_ptr<Listing> serve(FakeGitHub& gh, const std::string& path, int count) {
    auto listing = std::make_shared<Listing>();
    listing->count = count;
    const std::string base = gh.URL() + path.substr(1);
    gh.Route(path, [listing, base](const FakeRequest& req) {
        const int page = req.hasParam("page") ? std::stoi(req.param("page")) : 1;
        if (listing->meet) listing->meeting.at(page);
        std::vector<RepoSpec> repos;
        for (int i = 0; i < 3 && page <= listing->count; ++i)
            repos.push_back({.name = "r" + std::to_string(page) + "-" + std::to_string(i)});
        FakeResponse out{.body = FakeGitHub::ReposJSON(repos)};
        if (page < listing->count)
            setLink(out, link(base, page + 1, listing->namesLast ? listing->count : 0));
        if (listing->odd) listing->odd(page, out);
        if (listing->delay.count() > 0) std::this_thread::sleep_for(listing->delay);
        return out;
    });
    return listing;
}

std::vector<std::string> names(const std::vector<areas::Repo>& repos) {
    std::vector<std::string> out;
    for (const auto& r : repos) out.push_back(r.Name);
    return out;
}

Client clientFor(const FakeGitHub& gh) {
    return NewClient("tok", {.apiRoot = gh.URL()});
}

/// What the walk one page after another returns from the same server.
support::Result<std::vector<areas::Repo>> serialWalk(FakeGitHub& gh, Listing& listing) {
    listing.namesLast = false;
    auto out = clientFor(gh).ListOrgRepos("orvanta");
    listing.namesLast = true;
    return out;
}

// libcurl closes idle connections beyond a cache it sizes by the requests it
// holds (four each), so requests one at a time would drop most of the
// connections a walk side by side had opened, and the next walk would open them
// again: a TLS handshake each on GitHub.
TEST(Pages, ConnectionsOpenedForOneWalkServeTheNext) {
    FakeGitHub gh;
    // Pages after the first are held until six are asked, so that each walk has
    // six on their way at once, one per connection, however fast the server.
    const auto holdSix = [](Listing& listing) {
        auto asked = std::make_shared<std::atomic<int>>(0);
        auto six = std::make_shared<testkit::Gate>();
        listing.odd = [asked, six](int page, FakeResponse&) {
            if (page == 1) return;
            if (++*asked == 6) six->Open();
            six->Wait(10s);
        };
    };
    holdSix(*serve(gh, "/orgs/a/repos", 8));
    holdSix(*serve(gh, "/orgs/b/repos", 8));
    serve(gh, "/orgs/one/repos", 1);
    Client client = clientFor(gh);
    ASSERT_TRUE(client.ListOrgRepos("a"));
    ASSERT_EQ(gh.Connections(), 6u);
    // Requests one at a time in between, as a listing of a single page makes.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.ListOrgRepos("one"));
    ASSERT_TRUE(client.ListOrgRepos("b"));
    EXPECT_EQ(gh.Connections(), 6u) << "connections were closed and opened again";
}

TEST(Pages, TwelvePagesSideBySideGiveExactlyTheSerialWalk) {
    FakeGitHub gh;
    auto listing = serve(gh, reposPath, 12);
    listing->meet = true;

    auto got = clientFor(gh).ListOrgRepos("orvanta");
    ASSERT_TRUE(got) << got.error().Message();
    const auto fast = gh.Requests();
    EXPECT_TRUE(listing->meeting.met) << "page 3 was not asked while page 2 was on its way";
    EXPECT_LE(gh.Connections(), 6u);

    auto serial = serialWalk(gh, *listing);
    ASSERT_TRUE(serial) << serial.error().Message();
    ASSERT_EQ(got->size(), 36u);
    EXPECT_EQ(names(*got), names(*serial));
    EXPECT_EQ(got->front().Name, "r1-0");
    EXPECT_EQ(got->back().Name, "r12-2");

    // The same requests: one per page, the same queries and headers.
    const auto all = gh.Requests();
    const std::vector<FakeRequest> slow(all.begin() + static_cast<long>(fast.size()), all.end());
    ASSERT_EQ(fast.size(), 12u);
    ASSERT_EQ(slow.size(), 12u);
    auto key = [](const FakeRequest& r) {
        return r.path + "?" + r.query + " " + r.header("authorization") + " " + r.header("accept") + " " +
               r.header("x-github-api-version") + " " + r.header("user-agent");
    };
    std::multiset<std::string> fastKeys, slowKeys;
    for (const auto& r : fast) fastKeys.insert(key(r));
    for (const auto& r : slow) slowKeys.insert(key(r));
    EXPECT_EQ(fastKeys, slowKeys);
    EXPECT_EQ(std::set<std::string>(fastKeys.begin(), fastKeys.end()).size(), 12u);
    EXPECT_EQ(fast[0].query, "per_page=100&type=all");
}

TEST(Pages, AllFourQueriesAskPagesSideBySide) {
    struct Case {
        const char* name;
        std::string path;
        std::function<std::string(Client&)> run;  // a summary of the result, or the failure
    };
    const Case cases[] = {
        {"ListOrgRepos", reposPath,
         [](Client& c) {
             auto r = c.ListOrgRepos("orvanta");
             return r ? std::to_string(r->size()) + " " + r->back().Name : r.error().Message();
         }},
        {"CountOrgRepos", reposPath,
         [](Client& c) {
             auto r = c.CountOrgRepos("orvanta");
             return r ? std::to_string(r->Total) + " " + std::to_string(r->Public) : r.error().Message();
         }},
        {"ListTeamRepos", "/orgs/orvanta/teams/core/repos",
         [](Client& c) {
             auto r = c.ListTeamRepos("orvanta", "core");
             return r ? std::to_string(r->size()) + " " + r->back().Name : r.error().Message();
         }},
    };
    const std::string expected[] = {"18 r6-2", "18 18", "18 r6-2"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        FakeGitHub gh;
        auto listing = serve(gh, cases[i].path, 6);
        listing->meet = true;
        auto c = clientFor(gh);
        EXPECT_EQ(cases[i].run(c), expected[i]) << cases[i].name;
        EXPECT_TRUE(listing->meeting.met) << cases[i].name;
        EXPECT_EQ(gh.Requests().size(), 6u) << cases[i].name;
    }

    // The user's teams, six pages of them.
    FakeGitHub gh;
    const std::string base = gh.URL() + "user/teams";
    auto meeting = std::make_shared<Meeting>();
    gh.Route("/user/teams", [base, meeting](const FakeRequest& req) {
        const int page = req.hasParam("page") ? std::stoi(req.param("page")) : 1;
        meeting->at(page);
        FakeResponse out{.body = FakeGitHub::TeamsJSON({{.id = page,
                                                         .name = "T" + std::to_string(page),
                                                         .slug = "t" + std::to_string(page),
                                                         .org = "orvanta"}})};
        if (page < 6) setLink(out, link(base, page + 1, 6));
        return out;
    });
    auto teams = clientFor(gh).ListUserTeams("orvanta");
    ASSERT_TRUE(teams) << teams.error().Message();
    ASSERT_EQ(teams->size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*teams)[i].Slug, "t" + std::to_string(i + 1));
    EXPECT_TRUE(meeting->met);
}

TEST(Pages, TheLowestFailingPageGivesTheSerialWalksText) {
    FakeGitHub gh;
    auto listing = serve(gh, reposPath, 12);
    // Page 5 fails last: its answer waits until page 8's failure has been written
    // out, so the client holds a later failure before it learns of page 5's.
    auto page8Sent = std::make_shared<testkit::Gate>();
    listing->odd = [page8Sent](int page, FakeResponse& r) {
        if (page == 5) {
            page8Sent->Wait(10s);
            r = {.status = 500, .body = FakeGitHub::ErrorBody("quebrou na cinco")};
        } else if (page == 8) {
            r = {.status = 502, .body = FakeGitHub::ErrorBody("quebrou na oito")};
            r.sent = [page8Sent] { page8Sent->Open(); };
        } else if (page == 10) {
            r.body = "isto não é JSON";
        }
    };
    auto got = clientFor(gh).ListOrgRepos("orvanta");
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().Message(), HasSubstr("page=5&per_page=100&type=all: 500 quebrou na cinco"));

    page8Sent->Open();  // the serial walk never asks page 8
    auto serial = serialWalk(gh, *listing);
    ASSERT_FALSE(serial);
    EXPECT_EQ(got.error().Message(), serial.error().Message());
}

TEST(Pages, NoPageIsAskedOnceAFailureIsKnown) {
    FakeGitHub gh;
    auto listing = serve(gh, reposPath, 60);
    // Page 3 fails at once; page 2's answer leaves only once that failure has
    // been written out, so the client knows of it by the time it takes page 2,
    // when it would otherwise ask page 8. Pages 4 to 7 stay on their way until the
    // walk has ended.
    auto page3Sent = std::make_shared<testkit::Gate>();
    auto walkEnded = std::make_shared<testkit::Gate>();
    listing->odd = [page3Sent, walkEnded](int page, FakeResponse& r) {
        if (page == 3) {
            r = {.status = 404, .body = FakeGitHub::ErrorBody("Not Found")};
            r.sent = [page3Sent] { page3Sent->Open(); };
        } else if (page == 2) {
            page3Sent->Wait(10s);
        } else if (page > 3) {
            walkEnded->Wait(10s);
        }
    };
    auto c = clientFor(gh);
    auto got = c.ListOrgRepos("orvanta");
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().Message(), HasSubstr("page=3&per_page=100&type=all: 404 Not Found"));
    walkEnded->Open();
    // The first page, then one request per connection, all asked before page 3's
    // answer: pages 1 to 7, and none after.
    std::set<std::string> pages;
    for (const auto& r : gh.Requests()) pages.insert(r.param("page"));
    const std::set<std::string> allowed = {"", "2", "3", "4", "5", "6", "7"};
    EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), pages.begin(), pages.end()))
        << testing::PrintToString(pages);
}

TEST(Pages, PagesThatDisagreeWithTheirLinkFallBackToTheSerialWalk) {
    struct Case {
        const char* name;
        std::function<void(int page, FakeResponse&, const std::string& base)> odd;
        std::size_t entries;  // what the serial walk returns
    };
    const Case cases[] = {
        {"page 4 skips to 6",
         [](int page, FakeResponse& r, const std::string& base) {
             if (page == 4) setLink(r, link(base, 6, 12));
         },
         33},
        {"page 6 is the last after all",
         [](int page, FakeResponse& r, const std::string&) {
             if (page == 6) setLink(r, "");
         },
         18},
        {"the last page names a next one",
         [](int page, FakeResponse& r, const std::string& base) {
             if (page == 12) setLink(r, link(base, 13, 0));
         },
         39},
        {"page 7 names a last one further on",
         [](int page, FakeResponse& r, const std::string& base) {
             if (page == 7) setLink(r, link(base, 8, 20));
         },
         36},
    };
    for (const auto& c : cases) {
        FakeGitHub gh;
        auto listing = serve(gh, reposPath, 13);  // page 13 exists, though page 1 names 12 as the last
        const std::string base = gh.URL() + "orgs/orvanta/repos";
        listing->odd = [&](int page, FakeResponse& r) {
            if (page == 12 && std::string(c.name) != "the last page names a next one") setLink(r, "");
            if (page < 12) setLink(r, link(base, page + 1, listing->namesLast ? 12 : 0));
            c.odd(page, r, base);
        };
        listing->delay = 20ms;
        auto got = clientFor(gh).ListOrgRepos("orvanta");
        ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
        auto serial = serialWalk(gh, *listing);
        ASSERT_TRUE(serial) << c.name;
        EXPECT_EQ(names(*got), names(*serial)) << c.name;
        EXPECT_EQ(got->size(), c.entries) << c.name;
        const auto n = names(*got);
        EXPECT_EQ(std::set<std::string>(n.begin(), n.end()).size(), n.size())
            << c.name << ": an entry repeated";
    }
}

TEST(Pages, OnlyMoreThanThreePagesToGoAreAskedSideBySide) {
    struct Case {
        int next, last, ahead;
    };
    for (const Case c : {Case{2, 0, 0}, Case{2, 2, 0}, Case{2, 4, 0}, Case{2, 5, 5}, Case{3, 10, 0},
                         Case{2, 12, 12}, Case{2, 50000, 10000}}) {
        EXPECT_EQ(detail::pagesAhead(c.next, c.last), c.ahead) << "next " << c.next << ", last " << c.last;
    }
}

TEST(Pages, ThreePagesOrFewerToGoStaySerial) {
    struct Case {
        int pages;
        bool sideBySide;
    };
    for (const Case c : {Case{2, false}, Case{4, false}, Case{5, true}}) {
        FakeGitHub gh;
        auto listing = serve(gh, reposPath, c.pages);
        // Side by side, page 2 is held until page 3 is asked, so the two meet whatever
        // the pace (the bound only ends a test that would otherwise hang). A serial
        // walk is not held: which walk the first page starts is settled above, and
        // here one request at a time, in page order, on one connection.
        listing->meet = c.sideBySide;
        auto got = clientFor(gh).ListOrgRepos("orvanta");
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got->size(), static_cast<std::size_t>(3 * c.pages));
        EXPECT_EQ(got->back().Name, "r" + std::to_string(c.pages) + "-2");
        if (c.sideBySide) {
            EXPECT_TRUE(listing->meeting.met) << c.pages << " pages";
        } else {
            EXPECT_EQ(gh.PeakInFlight(), 1u) << c.pages << " pages";
            auto reqs = gh.Requests();
            ASSERT_EQ(reqs.size(), static_cast<std::size_t>(c.pages));
            for (int p = 2; p <= c.pages; ++p)
                EXPECT_EQ(reqs[static_cast<std::size_t>(p - 1)].param("page"), std::to_string(p));
            EXPECT_EQ(gh.Connections(), 1u);
        }
    }
}

TEST(Pages, TheTokenGoesOnlyToTheAPIRootWhenPagesRedirect) {
    FakeGitHub elsewhere;
    elsewhere.Route("/leak", [](const FakeRequest&) { return FakeResponse{.body = "[]"}; });
    FakeGitHub gh;
    auto listing = serve(gh, reposPath, 8);
    const std::string away = elsewhere.URL() + "leak";
    listing->odd = [away](int page, FakeResponse& r) {
        if (page == 6) r = {.status = 302, .body = "", .headers = {{"Location", away}}};
    };
    auto got = clientFor(gh).ListOrgRepos("orvanta");
    ASSERT_TRUE(got) << got.error().Message();
    const auto seen = elsewhere.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "");
}

}  // namespace
}  // namespace orvanta::github
