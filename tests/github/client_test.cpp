/*
 * Tests the GitHub API client against FakeGitHub, a local server whose routes the tests set up and
 * whose received requests and connections they can inspect afterward. clientFor points a client at
 * that server; other tests call NewClient directly to set a fixed clock or a different API root.
 * The cases cover the headers and query of each request, compressed answers, the text of failures,
 * rate-limit notes, size limits, paging over one connection, which API roots are accepted, keeping
 * the token on the API root, the single sign-on hint and cancellation. HeldRoute uses two gates to
 * keep a request in flight until the test releases it.
 */
#include "github/client.hpp"

#include <future>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/fake_github.hpp"
#include "testkit/gate.hpp"

namespace orvanta::github {
namespace {

using testing::HasSubstr;
using testkit::FakeGitHub;
using testkit::FakeResponse;

// Only apiRoot is set, so every other client option keeps NewClient's default.
Client clientFor(const FakeGitHub& gh, std::string token = "tok-123") {
    return NewClient(std::move(token), {.apiRoot = gh.URL()});
}

TEST(Client, SendsEveryHeaderAndEncodesTheQuery) {
    FakeGitHub gh;
    gh.Json("/search", "{}");
    auto c = clientFor(gh, "  tok-123\n");  // surrounding blanks of a stored token do not reach the header
    // "page" has an empty value and "zero" holds "0"; the expected query shows that both are
    // dropped.
    ASSERT_TRUE(c.Get("search",
                      {{"type", "all"}, {"per_page", "100"}, {"page", ""}, {"zero", "0"}, {"q", "a b&c/é"}}));
    // The third argument replaces the default Accept header; an empty query leaves the query
    // string empty.
    ASSERT_TRUE(c.Get("search", {}, "application/vnd.github.mercy-preview+json"));

    auto reqs = gh.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    // Keys come out sorted, and space, "&", "/" and "é" are percent-encoded, "é" as its two UTF-8
    // bytes.
    EXPECT_EQ(reqs[0].query, "per_page=100&q=a%20b%26c%2F%C3%A9&type=all");
    EXPECT_EQ(reqs[0].header("accept"), "application/vnd.github.v3+json");
    EXPECT_EQ(reqs[0].header("x-github-api-version"), "2022-11-28");
    EXPECT_EQ(reqs[0].header("user-agent"), "orvanta-cli/0.1.0");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-123");
    EXPECT_THAT(reqs[0].header("accept-encoding"), HasSubstr("gzip"));
    EXPECT_EQ(reqs[1].query, "");
    EXPECT_EQ(reqs[1].header("accept"), "application/vnd.github.mercy-preview+json");
}

TEST(Client, AcceptsCompressedAnswers) {
    FakeGitHub gh;
    // The body is sent gzip-compressed; the client asks for gzip in accept-encoding and must
    // decode it before reading the login.
    gh.Route("/user",
             [](const auto&) { return FakeResponse{.body = R"({"login":"zipped"})", .gzip = true}; });
    auto r = clientFor(gh).CheckToken();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Login, "zipped");
}

TEST(Client, FailureTextsNameTheRequestAndGitHubsMessage) {
    FakeGitHub gh;
    gh.Json("/user", FakeGitHub::ErrorBody("Bad credentials"), 401);
    gh.Json("/invalid",
            FakeGitHub::ErrorBody(
                "Validation Failed",
                R"([{"resource":"Repository","field":"name","code":"custom","message":"já existe"}])"),
            422);
    // A 202 answer yields a fixed "try again later" text rather than a failure built from the
    // status line.
    gh.Json("/stats", "{}", 202);
    // Without a message in the body the text keeps its two blanks: the status
    // line's reason phrase does not stand in for it.
    gh.Json("/proxy", "<html>bad gateway</html>", 502);
    // The next three bodies carry an empty message, no message at all, and no body; each gives two
    // blanks before the details list.
    gh.Json("/empty", R"({"message":""})", 500);
    gh.Json("/nomessage", R"({"errors":["quota"]})", 500);
    gh.Json("/nobody", "", 503);
    // The expected text "Not[2J Found" shows that only the escape byte is removed from GitHub's
    // message.
    gh.Json("/evil", FakeGitHub::ErrorBody("Not\x1b[2J Found"), 404);
    auto c = clientFor(gh);
    const std::string root = gh.URL();

    struct Case {
        std::string path;
        Query query;
        std::string want;
    };
    // Failure texts take the form "METHOD URL: status message [details]"; an errors entry that is
    // an object becomes "resource.field: code message".
    const Case cases[] = {
        {"user", {}, "GET " + root + "user: 401 Bad credentials []"},
        {"invalid", {}, "GET " + root + "invalid: 422 Validation Failed [Repository.name: custom já existe]"},
        {"stats", {}, "job scheduled on GitHub side; try again later"},
        {"proxy", {}, "GET " + root + "proxy: 502  []"},
        {"empty", {}, "GET " + root + "empty: 500  []"},
        {"nomessage", {}, "GET " + root + "nomessage: 500  [quota]"},
        {"nobody", {}, "GET " + root + "nobody: 503  []"},
        {"evil", {}, "GET " + root + "evil: 404 Not[2J Found []"},
        {"missing",
         {{"client_id", "id1"}, {"client_secret", "s3cr3t"}},
         "GET " + root + "missing?client_id=id1&client_secret=REDACTED: 404 Not Found []"},
    };
    for (const auto& tc : cases) {
        auto r = c.Get(tc.path, tc.query);
        ASSERT_FALSE(r) << tc.path;
        EXPECT_EQ(r.error().Message(), tc.want);
    }
}

TEST(Client, RateLimitFailureEndsWithTheTimeUntilTheReset) {
    FakeGitHub gh;
    // The clock is fixed at 1,700,000,000 s; a reset at 1700000125 is 125 s later, shown as
    // "2m05s".
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const std::vector<std::pair<std::string, std::string>> limited = {{"X-RateLimit-Remaining", "0"},
                                                                      {"X-RateLimit-Reset", "1700000125"}};
    gh.Json("/user", FakeGitHub::ErrorBody("API rate limit exceeded for user ID 1."), 403, limited);
    // A 403 with quota remaining, so the rate-limit note must not be added.
    gh.Json("/forbidden", FakeGitHub::ErrorBody("Resource not accessible"), 403,
            {{"X-RateLimit-Remaining", "12"}});
    const std::string root = gh.URL();

    auto c = NewClient("tok", {.apiRoot = root, .now = [now] { return now; }});
    auto r = c.Get("user");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "GET " + root +
                  "user: 403 API rate limit exceeded for user ID 1. [limite de requisições renova em 2m05s]");

    // 128 s after the fixed time the reset passed 3 s ago, so the note changes to "renovado há
    // 3s".
    auto late = NewClient("tok", {.apiRoot = root, .now = [now] { return now + std::chrono::seconds(128); }});
    EXPECT_THAT(late.Get("user").error().Message(), HasSubstr("[limite de requisições renovado há 3s]"));

    // A 403 with quota left is an ordinary failure with its details list.
    EXPECT_EQ(c.Get("forbidden").error().Message(),
              "GET " + root + "forbidden: 403 Resource not accessible []");
}

TEST(Client, RateLimitTextNeverMakesUpATime) {
    FakeGitHub gh;
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    std::optional<std::string> reset;
    // The route reads `reset` by reference, so each case changes the header without a new route.
    gh.Route("/user", [&](const auto&) {
        FakeResponse r{.status = 403, .body = FakeGitHub::ErrorBody("API rate limit exceeded")};
        r.headers.emplace_back("X-RateLimit-Remaining", "0");
        if (reset) r.headers.emplace_back("X-RateLimit-Reset", *reset);
        return r;
    });
    auto c = NewClient("tok", {.apiRoot = gh.URL(), .now = [now] { return now; }});
    const std::string unknown = "[limite de requisições esgotado]";
    struct Case {
        std::optional<std::string> reset;
        std::string want;
    };
    // Absent, empty, non-numeric, trailing text, negative, exponent and overflowing values, and
    // stamps in 1970 or a day ahead, all give the note with no time. An hour ahead (3600 s) gives
    // 60m00s, the same second gives 0s, and 1000 s behind gives 16m40s.
    const Case cases[] = {
        {std::nullopt, unknown},
        {"", unknown},
        {"soon", unknown},
        {"1700000125abc", unknown},
        {"-5", unknown},
        {"1e300", unknown},
        {"99999999999999999999999", unknown},
        {"9223372036854775807", unknown},
        {"5", unknown},           // 1970: no reset of an hourly limit
        {"1700086400", unknown},  // a day ahead
        {"1700003600", "[limite de requisições renova em 60m00s]"},
        {"1700000000", "[limite de requisições renova em 0s]"},
        {"1699999000", "[limite de requisições renovado há 16m40s]"},
    };
    for (const auto& tc : cases) {
        reset = tc.reset;
        auto r = c.Get("user");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Message(), "GET " + gh.URL() + "user: 403 API rate limit exceeded " + tc.want)
            << tc.reset.value_or("<none>");
    }
}

TEST(Client, GitHubsMessageIsCutToAFewLines) {
    FakeGitHub gh;
    // A message of over 1 MiB plus 20000 details; the text must stay under 3000 bytes, the message
    // cut with "…" and the details list ending in "…]".
    const std::string longMessage = "Falha " + std::string(1 << 20, 'x');
    std::string manyErrors = "[";
    for (int i = 0; i < 20000; ++i) manyErrors += (i ? ",\"" : "\"") + std::string("detalhe") + "\"";
    manyErrors += "]";
    gh.Json("/user", FakeGitHub::ErrorBody(longMessage, manyErrors), 500);
    gh.Json("/status", "", 500);
    auto r = clientFor(gh).Get("user");
    ASSERT_FALSE(r);
    const std::string& text = r.error().Message();
    EXPECT_LT(text.size(), 3000u);
    EXPECT_THAT(text, testing::StartsWith("GET " + gh.URL() + "user: 500 Falha xxx"));
    EXPECT_THAT(text, HasSubstr("x… [detalhe, detalhe, "));
    EXPECT_THAT(text, testing::EndsWith("…]"));
}

TEST(Client, BadAnswersAndBrokenConnectionsBecomeErrors) {
    FakeGitHub gh;
    // Each org route breaks one rule; every failure must name the org and then give its specific
    // reason.
    gh.Json("/orgs/orvanta/repos", "<html>oops</html>");
    gh.Json("/orgs/shape/repos", R"({"message":"not a list"})");
    gh.Json("/orgs/number/repos", R"([{"name": 42}])");
    gh.Json("/orgs/items/repos", R"([{"name": "a"}, 7])");
    // A next link with no page parameter.
    gh.Json("/orgs/nopage/repos", "[]", 200,
            {{"Link", R"(<https://api.github.com/orgs/x/repos?per_page=100>; rel="next")"}});
    // A next link back to page 1, which does not move the listing forward.
    gh.Json("/orgs/loop/repos", "[]", 200,
            {{"Link", R"(<https://api.github.com/orgs/x/repos?page=1>; rel="next")"}});
    // Page values refused: letters, an overflowing number, one past the largest 32-bit int, a
    // negative value, an explicit plus sign and zero.
    for (const char* page : {"zzzzzzzzz", "99999999999999999999", "2147483648", "-3", "+2", "0"}) {
        gh.Json(
            std::string("/orgs/page") + page + "/repos", "[]", 200,
            {{"Link", "<https://api.github.com/orgs/x/repos?page=" + std::string(page) + ">; rel=\"next\""}});
    }
    std::string crowded = "[";
    // 1001 empty objects, one past the 1000-entry cap of a page.
    for (int i = 0; i < 1001; ++i) crowded += i ? ",{}" : "{}";
    gh.Json("/orgs/crowded/repos", crowded + "]");
    gh.Route("/orgs/headers/repos", [](const auto&) {
        FakeResponse r{.body = "[]"};
        // 12000 headers of about 80 bytes each, past the 256 KiB header limit.
        for (int i = 0; i < 12000; ++i)
            r.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(80, 'h'));
        return r;
    });
    // The server cuts the connection halfway through the body; only the request prefix of the
    // failure text is checked.
    gh.Route("/orgs/cut/repos", [](const auto&) {
        return FakeResponse{.body = FakeGitHub::ReposJSON({{.name = "a"}, {.name = "b"}}),
                            .cutHalfway = true};
    });
    auto c = clientFor(gh);
    const std::string root = gh.URL();

    struct Case {
        std::string org;
        std::string want;
    };
    const Case cases[] = {
        {"orvanta", "o corpo não é JSON"},
        {"shape", "esperava uma lista, veio um objeto"},
        {"number", "o campo \"name\" deveria ser um texto, veio um número"},
        {"items", "esperava um objeto, veio um número"},
        {"nopage", "cabeçalho Link sem número de página válido"},
        {"loop", "a próxima página (1) não avança"},
        {"pagezzzzzzzzz", "cabeçalho Link sem número de página válido"},
        {"page99999999999999999999", "cabeçalho Link sem número de página válido"},
        {"page2147483648", "cabeçalho Link sem número de página válido"},
        {"page-3", "cabeçalho Link sem número de página válido"},
        {"page+2", "cabeçalho Link sem número de página válido"},
        {"page0", "cabeçalho Link sem número de página válido"},
        {"crowded", "a página passa do limite de 1000 entradas"},
        {"headers",
         "resposta inválida do GitHub em GET " + root +
             "orgs/headers/repos?per_page=100&type=all: os cabeçalhos passam do limite de 256 KiB"},
        {"cut", "GET " + root + "orgs/cut/repos?per_page=100&type=all: "},
    };
    for (const auto& tc : cases) {
        auto r = c.ListOrgRepos(tc.org);
        ASSERT_FALSE(r) << tc.org;
        EXPECT_THAT(r.error().Message(), HasSubstr("erro ao listar repositórios da org \"" + tc.org + "\": "))
            << tc.org;
        EXPECT_THAT(r.error().Message(), HasSubstr(tc.want)) << tc.org;
    }

    // Nothing answers on loopback port 1; CheckToken prefixes its failure with "token inválido ou
    // sem acesso" and the request line.
    auto refused = NewClient("tok", {.apiRoot = "http://127.0.0.1:1/"}).CheckToken();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().Message(),
                testing::StartsWith("token inválido ou sem acesso: GET http://127.0.0.1:1/user: "));
}

TEST(Client, PagesOfOneListingShareOneConnection) {
    FakeGitHub gh;
    std::vector<testkit::RepoSpec> repos;
    // 250 repositories at 100 per page take three requests: the first without a page parameter,
    // then page=2 and page=3.
    for (int i = 0; i < 250; ++i) repos.push_back({.name = "repo-" + std::to_string(i)});
    gh.Paged("/orgs/orvanta/repos", FakeGitHub::RepoPages(repos));
    auto c = clientFor(gh);

    auto r = c.ListOrgRepos("orvanta");
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(r->size(), 250u);
    EXPECT_EQ(r->front().Name, "repo-0");
    EXPECT_EQ(r->back().Name, "repo-249");
    auto reqs = gh.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].query, "per_page=100&type=all");
    EXPECT_EQ(reqs[1].query, "page=2&per_page=100&type=all");
    EXPECT_EQ(reqs[2].query, "page=3&per_page=100&type=all");
    // All three pages went over a single connection.
    EXPECT_EQ(gh.Connections(), 1u);

    // The counter does see a second connection: a second client opens one.
    ASSERT_TRUE(clientFor(gh).ListOrgRepos("orvanta"));
    EXPECT_EQ(gh.Connections(), 2u);
}

TEST(Client, APIRootMustBeHttpsUnlessLoopback) {
    struct Case {
        std::string root;
        bool accepted;
    };
    // Only https is accepted, apart from plain http to localhost or [::1]; a host name that merely
    // begins with a loopback address counts as remote.
    const Case cases[] = {
        {"https://ghe.example.com/api/v3/", true},
        {"https://ghe.example.com/api/v3", true},  // the missing "/" is added
        {"http://localhost:8080/", true},
        {"http://[::1]:8080/", true},
        {"http://ghe.example.com/api/v3/", false},
        {"http://127.0.0.1.nip.io/", false},
        {"ftp://ghe.example.com/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& tc : cases) {
        auto c = NewClient("tok", {.apiRoot = tc.root});
        if (tc.accepted) {
            EXPECT_TRUE(c.APIRoot().ends_with("/")) << tc.root;
        } else {
            // A refused root leaves APIRoot empty, and each request then fails with a text naming
            // GITHUB_API_URL.
            EXPECT_EQ(c.APIRoot(), "") << tc.root;
            auto r = c.Get("user");
            ASSERT_FALSE(r) << tc.root;
            EXPECT_THAT(r.error().Message(), HasSubstr("GITHUB_API_URL")) << tc.root;
        }
    }
    // Plain http to a remote host gets a text that asks for https.
    EXPECT_THAT(NewClient("tok", {.apiRoot = "http://ghe.example.com/"}).Get("user").error().Message(),
                HasSubstr("use https://"));
}

TEST(Client, TokenSettingsPageFollowsTheAPIRoot) {
    // The public API root maps to the public settings page, a root ending in /api/v3/ loses that
    // path, and a loopback root keeps its scheme and port.
    EXPECT_EQ(TokenSettingsURL("https://api.github.com/"), "https://github.com/settings/tokens");
    EXPECT_EQ(TokenSettingsURL("https://ghe.example.com/api/v3/"), "https://ghe.example.com/settings/tokens");
    EXPECT_EQ(TokenSettingsURL("http://127.0.0.1:4000/"), "http://127.0.0.1:4000/settings/tokens");
    // A refused root falls back to the public settings page.
    EXPECT_EQ(NewClient("tok", {.apiRoot = "http://nope.example/"}).TokenSettingsURL(),
              "https://github.com/settings/tokens");
}

TEST(Client, TokenNeverLeavesTheAPIRoot) {
    FakeGitHub elsewhere;
    elsewhere.Json("/user", R"({"login":"stolen"})");
    FakeGitHub gh;
    // A 302 to another server is followed, but that server must receive no Authorization header.
    gh.Json("/user", "", 302, {{"Location", elsewhere.URL() + "user"}});
    auto r = clientFor(gh).Get("user");
    ASSERT_TRUE(r) << r.error().Message();  // the redirect is followed...
    auto seen = elsewhere.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "");  // ...without the token

    // A line break in the token would smuggle in a header: nothing is sent.
    auto bad = clientFor(gh, "tok\r\nX-Evil: 1").Get("user");
    // A token containing CR LF is refused before anything is sent, with a text about control
    // characters.
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().Message(), HasSubstr("caracteres de controle"));
    // The one request counted is the earlier /user request that got the redirect.
    EXPECT_EQ(gh.Requests().size(), 1u);
}

TEST(Client, SingleSignOnRefusalSaysWhereToAuthoriseTheToken) {
    FakeGitHub gh;
    std::optional<std::string> sso;
    int status = 403;
    gh.Route("/orgs/orvanta/repos", [&](const auto&) {
        FakeResponse r{.status = status,
                       .body = FakeGitHub::ErrorBody("Resource protected by organization SAML enforcement.")};
        if (sso) r.headers.emplace_back("X-GitHub-SSO", *sso);
        return r;
    });
    auto c = clientFor(gh);
    const std::string base =
        "GET " + gh.URL() +
        "orgs/orvanta/repos?per_page=100&type=all: 403 Resource protected by organization "
        "SAML enforcement. []";
    const std::string line =
        "\nA organização exige login único (SAML SSO) para este token: autorize-o para a organização em ";
    const std::string settings = c.TokenSettingsURL();
    // An sso address on the fake's host and port, written with https, is shown as given, even with
    // blanks around the parts of the header.
    const std::string apiHost = "https://127.0.0.1:" + std::to_string(gh.Port());
    struct Case {
        std::optional<std::string> header;
        std::string want;
    };
    // With no header, or with "partial", no line is added; "required" adds it, pointing at the
    // given address or at the settings page.
    const Case cases[] = {
        {std::nullopt, base},
        {"partial; organizations=21955855", base},
        {"required; url=https://github.com/orgs/orvanta/sso?authorization_request=A1",
         base + line + "https://github.com/orgs/orvanta/sso?authorization_request=A1"},
        {"  required ;url=" + apiHost + "/orgs/orvanta/sso", base + line + apiHost + "/orgs/orvanta/sso"},
        // The server's control characters go; the address stays readable.
        {"required; url=https://github.com/orgs/\x1b[2Jorvanta/sso",
         base + line + "https://github.com/orgs/[2Jorvanta/sso"},
        // An address elsewhere, in the clear or with a user is not shown: the
        // token's settings page stands in for it.
        {"required; url=https://evil.example/orgs/orvanta/sso", base + line + settings},
        {"required; url=http://github.com/orgs/orvanta/sso", base + line + settings},
        {"required; url=https://user@github.com/sso", base + line + settings},
        {"required; url=https://github.com.evil.example/sso", base + line + settings},
        {"required", base + line + settings},
    };
    for (const auto& tc : cases) {
        sso = tc.header;
        auto r = c.ListOrgRepos("orvanta");
        ASSERT_FALSE(r) << tc.header.value_or("<none>");
        EXPECT_EQ(r.error().Message(), "erro ao listar repositórios da org \"orvanta\": " + tc.want)
            << tc.header.value_or("<none>");
    }
    // Only a refusal (403) carries the line.
    status = 404;
    sso = "required; url=https://github.com/orgs/orvanta/sso";
    // Same header on a 404: the SSO line must be absent.
    EXPECT_THAT(c.Get("orgs/orvanta/repos").error().Message(), testing::Not(HasSubstr("SAML SSO")));
}

/// A route that holds its answer until the test lets it go, and tells when a
/// request has reached it. Lets its requests go when it ends, so that a failed
/// test never leaves the server waiting.
struct HeldRoute {
    // Opened by a request reaching the route; each case closes it again before starting.
    testkit::Gate arrived;
    // Kept shut while the test runs, so the route's handler blocks on it.
    testkit::Gate release;
    std::atomic<int> seen{0};
    // Opens the release gate so blocked handlers return even when an assertion ends the test
    // early.
    ~HeldRoute() { release.Open(); }

    void On(FakeGitHub& gh, const std::string& path) {
        gh.Route(path, [this](const auto&) {
            ++seen;
            arrived.Open();
            // Blocks this server handler until the test opens the release gate.
            release.Wait();
            return FakeResponse{.body = "[]"};
        });
    }
};

TEST(Client, CancelEndsRequestsOnTheirWayAndRefusesLaterOnes) {
    using namespace std::chrono_literals;
    FakeGitHub gh;
    HeldRoute held;  // after gh: lets the server's handlers go before the server ends
    held.On(gh, "/held");
    gh.Json("/user", R"({"login":"u"})");

    struct Case {
        std::string name;
        std::function<support::Result<Response>(Client&)> run;
    };
    const Case cases[] = {
        {"Get", [](Client& c) { return c.Get("held"); }},
        // Three pages on their way side by side; the first one's wait is ended.
        {"FetchPages",
         [](Client& c) {
             // Three page requests go out side by side; Take(0) yields the first page's result.
             auto pages = c.FetchPages("held", {{{"page", "1"}}, {{"page", "2"}}, {{"page", "3"}}});
             return pages.Take(0);
         }},
    };
    for (const auto& tc : cases) {
        // Re-arms the gate so the Wait below waits for this case's request, not the previous one.
        held.arrived.Close();
        auto c = clientFor(gh);
        // Runs on its own thread, because the request blocks until Cancel ends it.
        auto done = std::async(std::launch::async, [&] { return tc.run(c); });
        ASSERT_TRUE(held.arrived.Wait()) << tc.name;
        // Called from the test thread while the request is held at the server.
        c.Cancel();
        // The server still holds its answer: only the cancel can end the request.
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << tc.name;
        auto r = done.get();
        ASSERT_FALSE(r) << tc.name;
        EXPECT_TRUE(support::Is(r.error(), ErrCancelled)) << tc.name;
        // The cancelled failure still names the request, then ends with the cancel text.
        EXPECT_THAT(r.error().Message(), testing::StartsWith("GET " + gh.URL() + "held")) << tc.name;
        EXPECT_THAT(r.error().Message(), testing::EndsWith(": operação cancelada")) << tc.name;

        // Every later request fails the same way and sends nothing.
        const std::size_t before = gh.Requests().size();
        // After Cancel, both Get and ListOrgRepos fail with ErrCancelled and the server's request
        // count stays the same.
        auto later = c.Get("user");
        ASSERT_FALSE(later) << tc.name;
        EXPECT_TRUE(support::Is(later.error(), ErrCancelled)) << tc.name;
        auto listing = c.ListOrgRepos("orvanta");
        ASSERT_FALSE(listing) << tc.name;
        EXPECT_TRUE(support::Is(listing.error(), ErrCancelled)) << tc.name;
        EXPECT_EQ(gh.Requests().size(), before) << tc.name;
    }

    // A cancel before any request, and twice over, is as good.
    auto early = clientFor(gh);
    // Cancelling twice before any request is allowed; FetchPages and CheckToken then fail without
    // sending anything.
    early.Cancel();
    early.Cancel();
    const std::size_t before = gh.Requests().size();
    auto pages = early.FetchPages("user", {{}, {{"page", "2"}}});
    EXPECT_TRUE(support::Is(pages.Take(0).error(), ErrCancelled));
    EXPECT_TRUE(support::Is(early.CheckToken().error(), ErrCancelled));
    EXPECT_EQ(gh.Requests().size(), before);
}

}  // namespace
}  // namespace orvanta::github
