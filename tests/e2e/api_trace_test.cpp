#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/fake_github.hpp"
#include "testkit/gate.hpp"
#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

using testing::HasSubstr;
using testkit::FakeGitHub;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(ApiTrace, EachRequestOfAListingWritesOneLineWithoutTheToken) {
    testkit::TempHome home;
    FakeGitHub gh;
    const std::string token = "ghp_secret-token-e2e";
    testkit::SignInAt(home, gh, token);
    std::vector<testkit::RepoSpec> repos;
    for (int i = 0; i < 250; ++i) repos.push_back({.name = "svc-" + std::to_string(i)});
    // The rate-limit header, with a control character a hostile server might add.
    gh.Paged("/orgs/orvanta/repos", FakeGitHub::RepoPages(repos), {{"X-RateLimit-Remaining", "4999\x1b[2J"}});

    home.env().set("ORVANTA_DEBUG", "api");
    auto r = testkit::RunSignedIn({"repos", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto trace = lines(r.err);
    ASSERT_EQ(trace.size(), 3u) << r.err;
    const std::regex shape(
        R"(api: GET (\S+) status=200 protocolo=HTTP/1\.1 conexão=#(\d+) (nova|reaproveitada) recebidos=(\d+) tempo=(\d+)ms limite-restante=4999\[2J)");
    const std::string queries[] = {"per_page=100&type=all", "page=2&per_page=100&type=all",
                                   "page=3&per_page=100&type=all"};
    std::vector<std::string> connections;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(trace[i], m, shape)) << trace[i];
        EXPECT_EQ(m[1], gh.URL() + "orgs/orvanta/repos?" + queries[i]);
        connections.push_back(m[2]);
        // The first request opened the connection; the two pages after it went over it.
        EXPECT_EQ(m[3], i == 0 ? "nova" : "reaproveitada") << trace[i];
        // At least the page itself: 100 records (or 50) of some 250 bytes each.
        EXPECT_GT(std::stoul(m[4]), i == 2 ? 5000u : 10000u) << trace[i];
    }
    EXPECT_EQ(connections, (std::vector<std::string>{"1", "1", "1"}));
    EXPECT_EQ(gh.Connections(), 1u);
    EXPECT_EQ(r.err.find(token), std::string::npos);
    EXPECT_EQ(r.out.find(token), std::string::npos);

    // Pages asked side by side go over several connections: each is named new
    // once, by the first request that went over it, and reused after that.
    // Page 2's answer is held until page 3 has been asked, so that page 3 cannot
    // wait for page 2's connection: a second one must open, however fast the server.
    std::vector<testkit::RepoSpec> many(800);
    for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "lib-" + std::to_string(i);
    const auto widePages = FakeGitHub::RepoPages(many);
    auto page3Asked = std::make_shared<testkit::Gate>();
    const std::string wideBase = gh.URL() + "orgs/wide/repos";
    gh.Route("/orgs/wide/repos", [widePages, page3Asked, wideBase](const testkit::FakeRequest& req) {
        const int last = static_cast<int>(widePages.size());
        const int page = req.hasParam("page") ? std::stoi(req.param("page")) : 1;
        if (page == 3) page3Asked->Open();
        if (page == 2) page3Asked->Wait(std::chrono::seconds(10));
        testkit::FakeResponse answer{.body = widePages[static_cast<std::size_t>(page - 1)]};
        if (page < last) {
            const auto at = [&](int n) {
                return "<" + wideBase + "?page=" + std::to_string(n) + "&per_page=100>";
            };
            answer.headers.emplace_back("Link",
                                        at(page + 1) + "; rel=\"next\", " + at(last) + "; rel=\"last\"");
        }
        return answer;
    });
    const std::size_t connectionsBefore = gh.Connections();
    auto wide = testkit::RunSignedIn({"repos", "list", "--org", "wide"});
    ASSERT_EQ(wide.status, 0) << wide.err;
    const auto wideTrace = lines(wide.err);
    ASSERT_EQ(wideTrace.size(), 8u) << wide.err;
    const std::regex connectionField(R"(conexão=#(\d+) (nova|reaproveitada) )");
    std::set<std::string> opened;
    for (const auto& line : wideTrace) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, connectionField)) << line;
        if (m[2] == "nova") {
            EXPECT_TRUE(opened.insert(m[1]).second) << line;
        } else {
            EXPECT_TRUE(opened.contains(m[1])) << line;
        }
    }
    EXPECT_EQ(opened.size(), gh.Connections() - connectionsBefore);
    EXPECT_GT(opened.size(), 1u);

    // An answer after which libcurl closes its connection (here the server's
    // "Connection: close"; a full connection cache does the same) still names it.
    gh.Route("/orgs/closing/repos", [](const testkit::FakeRequest&) {
        return testkit::FakeResponse{.body = "[]", .headers = {{"Connection", "close"}}};
    });
    auto closing = testkit::RunSignedIn({"repos", "list", "--org", "closing"});
    ASSERT_EQ(closing.status, 0) << closing.err;
    EXPECT_TRUE(std::regex_match(closing.err, std::regex(R"(api: GET \S+ status=200 protocolo=HTTP/1\.1 )"
                                                         R"(conexão=#\d+ nova recebidos=\d+ tempo=\d+ms\n)")))
        << closing.err;

    // A failure is traced too, without a status; any other value traces nothing.
    auto failed = testkit::RunSignedIn({"repos", "list", "--org", "nada"});
    EXPECT_THAT(failed.err,
                HasSubstr("api: GET " + gh.URL() + "orgs/nada/repos?per_page=100&type=all status=404 "));
    // A request that never got a connection names none, new or reused.
    auto refused = testkit::RunSignedIn({"repos", "list"}, "http://127.0.0.1:1/");
    EXPECT_THAT(refused.err, HasSubstr("api: GET http://127.0.0.1:1/orgs/orvanta/repos?per_page=100&type=all "
                                       "status=- protocolo=- conexão=nenhuma recebidos=0 tempo="));
    EXPECT_EQ(refused.err.find("reaproveitada"), std::string::npos) << refused.err;
    for (const char* other : {"", "1", "API", "api,http"}) {
        home.env().set("ORVANTA_DEBUG", other);
        auto quiet = testkit::RunSignedIn({"repos", "list"});
        EXPECT_EQ(quiet.status, 0) << other;
        EXPECT_EQ(quiet.err, "") << other;
    }
}

}  // namespace
}  // namespace orvanta
