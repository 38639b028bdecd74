// The program's GitHub traffic through nginx: TLS from a test authority, HTTP/2 and
// HTTP/1.1, an untrusted certificate and a redirect to another port.
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "real/real_fixture.hpp"
#include "testkit/gate.hpp"

namespace orvanta::real {
namespace {

using testing::HasSubstr;
using testkit::FakeGitHub;
using testkit::LoggedRequest;

/// Equal texts, or where the first line differs (a listing is too long to show whole).
testing::AssertionResult sameText(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const std::size_t line = want.rfind('\n', at) == std::string::npos ? 0 : want.rfind('\n', at) + 1;
    return testing::AssertionFailure()
           << "the texts differ from byte " << at << " on (" << got.size() << " vs " << want.size()
           << " bytes):\n  got:  " << got.substr(std::min(line, got.size()), 120)
           << "\n  want: " << want.substr(line, 120);
}

/// While armed, page 2's answer is held back until the last page has been asked:
/// only a client with every page on its way at once gets past it at once. The
/// hold is bounded so that another client fails the test rather than hanging it.
struct Meeting {
    std::size_t last = 0;
    std::atomic<bool> armed{false};
    std::atomic<bool> met{false};
    testkit::Gate lastAsked;

    void at(std::size_t page) {
        if (!armed) return;
        if (page == last) lastAsked.Open();
        if (page == 2 && lastAsked.Wait(std::chrono::seconds(10))) met = true;
    }
};

class HttpsApi : public RealTest {
protected:
    void SetUp() override {
        RealTest::SetUp();
        ASSERT_NO_THROW(web = &servers.Https());
        home.env().set("SSL_CERT_FILE", web->caFile.string());
        markLogs();
    }

    /// The requests logged by the server `log` since the test began.
    std::vector<LoggedRequest> logged(const std::string& log) const {
        auto all = web->nginx->AccessLog(log);
        const std::size_t before = seen.contains(log) ? seen.at(log) : 0;
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }
    /// Marks what the servers logged before the test as not the test's.
    void markLogs() {
        for (const char* log : {"api-h2", "api-h1", "api-untrusted", "redirect-from", "redirect-to"})
            seen[log] = web->nginx->AccessLog(log).size();
    }

    const Web* web = nullptr;
    std::map<std::string, std::size_t> seen;
};

TEST_F(HttpsApi, AListingOfManyPagesIsTheSameOverHttp2AndHttp1AsOverPlainHttp) {
    std::vector<testkit::RepoSpec> repos;
    const char* kinds[] = {"api", "web", "app", "lib", "infra", "agent", "tools"};
    for (int i = 0; i < 1150; ++i)
        repos.push_back({.name = "svc-" + std::to_string(i) + "-" + kinds[i % 7], .description = "serviço"});
    const auto pages = FakeGitHub::RepoPages(repos);
    ASSERT_EQ(pages.size(), 12u);
    auto meeting = std::make_shared<Meeting>();
    meeting->last = pages.size();
    ServePages(gh, "/orgs/orvanta/repos", pages, [meeting](std::size_t page) { meeting->at(page); });

    auto plain = testkit::RunSignedIn({"repos", "list"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_THAT(plain.out, HasSubstr("  svc-1149-web\n"));

    meeting->armed = true;
    auto h2 = testkit::RunSignedIn({"repos", "list"}, web->URL(web->apiH2));
    meeting->armed = false;
    EXPECT_TRUE(meeting->met) << "pages 2 to 12 were not on their way at once";
    EXPECT_EQ(h2.status, 0) << h2.err;
    EXPECT_TRUE(sameText(h2.out, plain.out));
    EXPECT_EQ(h2.err, plain.err);
    const auto overH2 = logged("api-h2");
    ASSERT_EQ(overH2.size(), 12u);
    std::set<std::string> connections, uris;
    for (const auto& r : overH2) {
        EXPECT_EQ(r.protocol, "HTTP/2.0") << r.uri;
        EXPECT_EQ(r.status, 200) << r.uri;
        EXPECT_TRUE(r.authorization) << r.uri;
        connections.insert(r.connection);
        uris.insert(r.uri);
    }
    EXPECT_EQ(connections.size(), 1u)
        << "every page on one connection, so the eleven at once were streams of it";
    EXPECT_EQ(uris.size(), 12u) << "each page asked once";

    auto h1 = testkit::RunSignedIn({"repos", "list"}, web->URL(web->apiH1));
    EXPECT_EQ(h1.status, 0) << h1.err;
    EXPECT_TRUE(sameText(h1.out, plain.out));
    const auto overH1 = logged("api-h1");
    ASSERT_EQ(overH1.size(), 12u);
    for (const auto& r : overH1) {
        EXPECT_EQ(r.protocol, "HTTP/1.1") << r.uri;
        EXPECT_EQ(r.status, 200) << r.uri;
    }
}

TEST_F(HttpsApi, AnUntrustedCertificateFailsBeforeAnyRequest) {
    ServePages(gh, "/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "pagamentos-api"}})});
    const auto asked = gh.Requests().size();

    auto r = testkit::RunSignedIn({"repos", "list"}, web->URL(web->apiUntrusted));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("certif")) << r.err;
    EXPECT_THAT(r.out, testing::Not(HasSubstr("pagamentos-api")));
    EXPECT_TRUE(logged("api-untrusted").empty());
    EXPECT_EQ(gh.Requests().size(), asked);

    // The same request to a server of the trusted authority goes through: the
    // failure above is the certificate's.
    auto trusted = testkit::RunSignedIn({"repos", "list"}, web->URL(web->apiH2));
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_THAT(trusted.out, HasSubstr("pagamentos-api"));
}

TEST_F(HttpsApi, ARedirectToAnotherPortReachesItWithoutTheToken) {
    ServePages(gh, "/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "pagamentos-api"}})});
    const auto asked = gh.Requests().size();

    auto r = testkit::RunSignedIn({"repos", "list"}, web->URL(web->redirectFrom));
    EXPECT_EQ(r.status, 1) << r.out;

    const auto first = logged("redirect-from");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].status, 302);
    EXPECT_TRUE(first[0].authorization);
    const auto second = logged("redirect-to");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(second[0].authorization);
    EXPECT_EQ(second[0].status, 401);
    const auto requests = gh.Requests();
    ASSERT_EQ(requests.size(), asked + 1);
    EXPECT_EQ(requests.back().header("authorization"), "");
    // The error names the server that answered, not the one the token was meant for.
    EXPECT_THAT(r.err, HasSubstr("127.0.0.1:" + std::to_string(web->redirectTo))) << r.err;
    EXPECT_THAT(r.out, testing::Not(HasSubstr("pagamentos-api")));
}

}  // namespace
}  // namespace orvanta::real
