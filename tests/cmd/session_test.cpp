// The client's configuration, read from the environment once by the command
// that makes the client, against a fake GitHub on 127.0.0.1 with certificates of
// an authority made for the test.

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/session.hpp"
#include "testkit/fake_github.hpp"
#include "testkit/testkit.hpp"
#include "testkit/trust_check.hpp"

namespace orvanta::cmd {
namespace {

using testing::HasSubstr;
using testkit::FakeGitHub;
using testkit::TestAuthority;

TEST(ClientConfig, TheEnvironmentNamesTheAPIRootAndWhomToTrust) {
    TestAuthority authority;
    TestAuthority stranger;
    FakeGitHub gh(authority);
    gh.Json("/user", R"({"login":"octo"})");

    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        bool trusted;
    };
    const Case cases[] = {
        {"SSL_CERT_FILE", {{"SSL_CERT_FILE", authority.CAFile()}}, true},
        {"SSL_CERT_DIR", {{"SSL_CERT_DIR", authority.CADir()}}, true},
        {"neither: the system's store", {}, false},
        {"empty: the system's store", {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, false},
        {"another authority's folder", {{"SSL_CERT_DIR", stranger.CADir()}}, false},
        // Naming other authorities replaces the system's; it does not add to them.
        {"SSL_CERT_FILE over the system's", {{"SSL_CERT_FILE", stranger.CAFile()}}, false},
    };
    for (const auto& tc : cases) {
        testkit::ScopedEnv env;
        env.unset("SSL_CERT_FILE");
        env.unset("SSL_CERT_DIR");
        env.set("GITHUB_API_URL", gh.URL());
        for (const auto& [k, v] : tc.env) env.set(k, v);
        const std::size_t before = gh.Requests().size();
        testkit::ExpectTrustOutcome(newClient("tok").CheckToken(), tc.trusted, gh, before, tc.name);
    }
}

TEST(ClientConfig, AnUnreadableAuthorityInTheEnvironmentIsNamedBeforeAnyRequest) {
    testkit::TempDir dir;
    const std::string missing = (dir.path() / "nada.pem").string();
    FakeGitHub gh;
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        testkit::ScopedEnv env;
        env.unset("SSL_CERT_FILE");
        env.unset("SSL_CERT_DIR");
        env.set("GITHUB_API_URL", gh.URL());
        env.set(name, missing);
        auto r = newClient("tok").Get("user");
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().Message(),
                  std::string(name) + " aponta para \"" + missing + "\", que não pode ser lido");
    }
    EXPECT_EQ(gh.Requests().size(), 0u);
}

TEST(ClientConfig, TheAPIRootIsGitHubsUnlessTheEnvironmentNamesAnother) {
    testkit::ScopedEnv env;
    env.unset("GITHUB_API_URL");
    EXPECT_EQ(configuredAPIRoot(), github::DefaultAPIRoot);
    EXPECT_EQ(clientConfig().apiRoot, std::string(github::DefaultAPIRoot));
    env.set("GITHUB_API_URL", "https://ghe.example.com/api/v3/");
    EXPECT_EQ(clientConfig().apiRoot, "https://ghe.example.com/api/v3/");
    // Set but empty is kept, so that the client names the variable in its refusal.
    env.set("GITHUB_API_URL", "");
    EXPECT_THAT(github::NewClient("tok", clientConfig()).Get("user").error().Message(),
                HasSubstr("GITHUB_API_URL está vazia"));
}

}  // namespace
}  // namespace orvanta::cmd
