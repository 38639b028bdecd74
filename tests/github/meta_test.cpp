#include "github/meta.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/fake_github.hpp"

namespace orvanta::github {
namespace {

using testkit::FakeGitHub;

TEST(Meta, TheApisWebAndSshHostsOnlyOverHttps) {
    struct Case {
        std::string root, web, ssh, base;
    };
    const std::vector<Case> cases = {
        {"https://api.github.com/", "github.com", "github.com", "https://github.com"},
        {"https://API.GitHub.com/", "github.com", "github.com", "https://github.com"},
        {"https://ghe.example.com/api/v3/", "ghe.example.com", "ghe.example.com", "https://ghe.example.com"},
        {"https://ghe.example.com:8443/api/v3/", "ghe.example.com:8443", "ghe.example.com",
         "https://ghe.example.com:8443"},
        {"https://ghe.example.com:443/api/v3/", "ghe.example.com", "ghe.example.com",
         "https://ghe.example.com:443"},
        {"https://[::1]:8443/api/v3/", "[::1]:8443", "::1", "https://[::1]:8443"},
        {"http://127.0.0.1:8080/", "", "", "http://127.0.0.1:8080"},
        {"", "", "", "https://github.com"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebHost(c.root), c.web) << c.root;
        EXPECT_EQ(SSHHost(c.root), c.ssh) << c.root;
        EXPECT_EQ(WebBaseURL(c.root), c.base) << c.root;
    }
}

TEST(Meta, PublishedKeysAreReadAndAnythingElseIsLeftOut) {
    FakeGitHub gh;
    auto client = NewClient("tok", {.apiRoot = gh.URL()});
    gh.Json("/meta", R"({"ssh_keys":["ssh-ed25519 AAAAC3Nza+/=","ecdsa-sha2-nistp256 AAAAE2V",
                      "ssh-rsa AAAA\nevil.example ssh-rsa BBBB","ssh-rsa","ssh-rsa AAAA B",7,null],
                      "ssh_key_fingerprints":{}})");
    auto keys = SSHHostKeys(client);
    ASSERT_TRUE(keys) << keys.error().Message();
    EXPECT_THAT(*keys, testing::ElementsAre("ssh-ed25519 AAAAC3Nza+/=", "ecdsa-sha2-nistp256 AAAAE2V"));

    gh.Json("/meta", R"({"verifiable_password_authentication":true})");
    keys = SSHHostKeys(client);
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->empty());

    gh.Json("/meta", FakeGitHub::ErrorBody("Not Found"), 404);
    EXPECT_FALSE(SSHHostKeys(client));
}

}  // namespace
}  // namespace orvanta::github
