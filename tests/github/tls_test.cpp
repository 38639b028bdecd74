// Whom the client trusts, and where redirects may take a request, against fake
// GitHub servers on 127.0.0.1 with certificates of an authority made for the test.

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "github/client.hpp"
#include "github/trust.hpp"
#include "testkit/fake_github.hpp"
#include "testkit/gate.hpp"
#include "testkit/testkit.hpp"
#include "testkit/trust_check.hpp"

namespace orvanta::github {
namespace {

using testing::HasSubstr;
using testkit::FakeGitHub;
using testkit::FakeRequest;
using testkit::TestAuthority;

TEST(Trust, OnlyTheAuthoritiesNamedOrTheSystemsAreTrusted) {
    TestAuthority authority;
    TestAuthority stranger;
    FakeGitHub gh(authority);
    gh.Json("/user", R"({"login":"octo"})");
    // The client reads no environment: a trust setting there must change nothing.
    testkit::ScopedEnv env;
    env.set("SSL_CERT_FILE", authority.CAFile());
    env.set("SSL_CERT_DIR", authority.CADir());

    struct Case {
        std::string name;
        ClientOptions options;
        bool trusted;
    };
    const Case cases[] = {
        {"its file", {.caFile = authority.CAFile()}, true},
        {"its folder", {.caDir = authority.CADir()}, true},
        // The system's store does not know the test's authority.
        {"the system's store", {}, false},
        {"empty settings: the system's store", {.caFile = "", .caDir = ""}, false},
        {"another authority", {.caFile = stranger.CAFile()}, false},
        // Naming other authorities replaces the system's; it does not add to them.
        {"another authority's folder", {.caDir = stranger.CADir()}, false},
    };
    for (const auto& tc : cases) {
        ClientOptions options = tc.options;
        options.apiRoot = gh.URL();
        const std::size_t before = gh.Requests().size();
        testkit::ExpectTrustOutcome(NewClient("tok", options).CheckToken(), tc.trusted, gh, before, tc.name);
    }
}

TEST(Trust, AnUnreadableAuthorityIsReportedBeforeAnyRequest) {
    testkit::TempDir dir;
    const std::string missing = (dir.path() / "nada.pem").string();
    FakeGitHub gh;
    const struct {
        const char* setting;
        ClientOptions options;
    } cases[] = {
        {"SSL_CERT_FILE", {.apiRoot = gh.URL(), .caFile = missing}},
        {"SSL_CERT_DIR", {.apiRoot = gh.URL(), .caDir = missing}},
    };
    for (const auto& c : cases) {
        auto r = NewClient("tok", c.options).Get("user");
        ASSERT_FALSE(r) << c.setting;
        EXPECT_EQ(r.error().Message(),
                  std::string(c.setting) + " aponta para \"" + missing + "\", que não pode ser lido");
    }
    EXPECT_EQ(gh.Requests().size(), 0u);
}

TEST(Trust, AnAuthoritySettingThatHoldsNoCertificatesIsNamedBeforeAnyRequest) {
    testkit::TempDir dir;
    const auto at = [&](const char* name) { return (dir.path() / name).string(); };
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    std::ofstream(at("vazio.pem")).flush();
    std::ofstream(at("lixo.pem")) << "isto não é um certificado\n";
    {
        // A byte past the bound, with a certificate's start in it.
        std::ofstream big(at("grande.pem"));
        big << "-----BEGIN CERTIFICATE-----\n";
        big.seekp(static_cast<std::streamoff>(MaxTrustFileBytes));
        big << "\n";
    }
    const std::string limit = "que passa do limite de " + std::to_string(MaxTrustFileBytes >> 20) + " MiB";
    const struct {
        const char* setting;
        std::string path;
        std::string why;
    } cases[] = {
        {"SSL_CERT_FILE", at("fifo"), "que não é um arquivo comum"},
        {"SSL_CERT_FILE", "/dev/zero", "que não é um arquivo comum"},
        {"SSL_CERT_FILE", dir.path().string(), "que não é um arquivo comum"},
        {"SSL_CERT_FILE", at("vazio.pem"), "que não contém nenhum certificado"},
        {"SSL_CERT_FILE", at("lixo.pem"), "que não contém nenhum certificado"},
        {"SSL_CERT_FILE", at("grande.pem"), limit},
        {"SSL_CERT_DIR", at("lixo.pem"), "que não é uma pasta"},
        {"SSL_CERT_DIR", at("fifo"), "que não é uma pasta"},
    };
    FakeGitHub gh;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ClientOptions options{.apiRoot = gh.URL()};
        (std::string_view(c.setting) == CAFileVariable ? options.caFile : options.caDir) = c.path;
        auto r = NewClient("tok", options).Get("user");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Message(), std::string(c.setting) + " aponta para \"" + c.path + "\", " + c.why);
    }
    EXPECT_EQ(gh.Requests().size(), 0u);
}

// The authorities are read once for the whole listing, not once per connection,
// also when a folder of them is named beside the file (a folder kept libcurl from
// reusing what it had read). Counted in the real program, under strace.
TEST(Trust, TheConnectionsOfAListingReadTheAuthoritiesOnce) {
    const std::string strace = testkit::FindProgram("strace");
    ASSERT_FALSE(strace.empty()) << "strace is needed (scripts/install-deps.sh installs it)";
    testkit::TempHome home;
    TestAuthority authority;
    FakeGitHub gh(authority);
    testkit::SignInAt(home, gh, "tok");
    std::vector<testkit::RepoSpec> repos;
    repos.reserve(1200);
    for (int i = 0; i < 1200; ++i) repos.push_back({.name = "svc-" + std::to_string(i)});
    // The answers to the pages after the first are held until six of them have
    // been asked, so that six are on their way together, each on a connection of
    // its own, however fast the server would answer. The hold is bounded only so
    // that a client asking fewer at once fails the count rather than hanging.
    struct SideBySide {
        std::atomic<int> asked{0};
        testkit::Gate six;
    };
    auto held = std::make_shared<SideBySide>();
    gh.Route("/orgs/orvanta/repos",
             [held, pages = gh.PagesHandler("/orgs/orvanta/repos", FakeGitHub::RepoPages(repos))](
                 const FakeRequest& req) {
                 if (req.hasParam("page") && req.param("page") != "1") {
                     if (++held->asked == 6) held->six.Open();
                     held->six.Wait(std::chrono::seconds(10));
                 }
                 return pages(req);
             });
    home.env().set("SSL_CERT_FILE", authority.CAFile());
    home.env().set("SSL_CERT_DIR", authority.CADir());
    const std::string trace = (home.path() / "openat.txt").string();

    testkit::RunSpec job;
    job.args = {"-f", "-qq", "-e", "trace=openat", "-o", trace, testkit::CliPath(), "repos", "list"};
    job.env = {{"NO_COLOR", "1"}};
    // Under the address sanitizer, its leak check cannot run beneath a tracer and
    // would fail the program; the leak check proves nothing here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    job.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    auto r = testkit::Run(strace, job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("svc-1199"));
    EXPECT_EQ(gh.Connections(), 6u);
    std::ifstream in(trace);
    std::size_t opens = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"" + authority.CAFile() + "\"") != std::string::npos) ++opens;
    }
    EXPECT_EQ(opens, 1u);
}

TEST(Redirects, ARefusalFromAServerReachedByRedirectSaysSo) {
    FakeGitHub elsewhere;
    elsewhere.Json("/user", FakeGitHub::ErrorBody("Bad credentials"), 401);
    FakeGitHub gh;
    gh.Json("/user", "", 302, {{"Location", elsewhere.URL() + "user"}});
    gh.Json("/moved", "", 301, {{"Location", gh.URL() + "denied"}});
    gh.Json("/denied", FakeGitHub::ErrorBody("Bad credentials"), 401);
    auto c = NewClient("tok", {.apiRoot = gh.URL()});

    auto away = c.Get("user");
    ASSERT_FALSE(away);
    const std::string other = "http://127.0.0.1:" + std::to_string(elsewhere.Port());
    EXPECT_EQ(away.error().Message(), "GET " + gh.URL() + "user: 401 Bad credentials [] (respondido por " +
                                          other +
                                          ", alcançado por redirecionamento, que não recebeu o token)");
    EXPECT_EQ(elsewhere.Requests().at(0).header("authorization"), "");

    // On the same server the token went along: the refusal is the token's.
    auto same = c.Get("moved");
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().Message(), "GET " + gh.URL() + "moved: 401 Bad credentials []");
    EXPECT_EQ(gh.Requests().back().header("authorization"), "Bearer tok");
}

TEST(Redirects, FromHttpsToHttpIsRefusedInPlainWords) {
    TestAuthority authority;
    FakeGitHub plain;
    plain.Json("/user", R"({"login":"octo"})");
    FakeGitHub gh(authority);
    gh.Json("/user", "", 302, {{"Location", plain.URL() + "user"}});
    auto r = NewClient("tok", {.apiRoot = gh.URL(), .caFile = authority.CAFile()}).Get("user");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "GET " + gh.URL() +
                  "user: o servidor redirecionou para http://127.0.0.1:" + std::to_string(plain.Port()) +
                  ", sem a criptografia do https://; redirecionamento recusado para que o "
                  "token não siga em texto aberto");
    EXPECT_EQ(plain.Requests().size(), 0u);
}

}  // namespace
}  // namespace orvanta::github
