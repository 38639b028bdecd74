/*
 * Checks ParseSSHAddress, which pulls the host and port out of a git remote address and returns
 * nothing for an address that is not SSH.
 */
#include "ui/host_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::ui {
namespace {

TEST(HostKeys, SshAddressesNameTheirHostAndPort) {
    struct Case {
        std::string address;
        std::string host;  // empty: not an SSH address
        int port = 22;
    };
    const std::vector<Case> cases = {
        {"git@github.com:orvanta/pagamentos-api.git", "github.com"},
        {"GitHub.com:orvanta/x.git", "github.com"},
        {"ssh://git@github.example.com/orvanta/x.git", "github.example.com"},
        {"ssh://git@127.0.0.1:2222/srv/x.git", "127.0.0.1", 2222},
        {"ssh://git@[::1]:2222/x.git", "::1", 2222},
        {"git+ssh://github.com:22/x.git", "github.com"},
        {"https://github.com/orvanta/x.git", ""},
        {"/srv/git/x.git", ""},
        {"./a:b", ""},
        {"ssh://git@host:0/x.git", ""},
        {"ssh://git@host:2x/x.git", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto got = ParseSSHAddress(c.address);
        // An empty expected host marks an address that must not parse.
        if (c.host.empty()) {
            EXPECT_FALSE(got) << c.address;
            continue;
        }
        ASSERT_TRUE(got) << c.address;
        EXPECT_EQ(got->host, c.host) << c.address;
        EXPECT_EQ(got->port, c.port) << c.address;
    }
}

}  // namespace
}  // namespace orvanta::ui
