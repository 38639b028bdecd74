/*
 * Checks that a running CredentialServer gives its token to git only through a helper command and
 * a private socket, and only for https requests that name the configured host and port. The test
 * reads the socket path back out of the helper setting from GitConfig, then sends git
 * credential-protocol requests through AnswerCredentialRequest and compares the answers. Resetting
 * the server must remove its folder, and after that the same request gets an empty answer.
 */
#include "workspace/git_credentials.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::workspace {
namespace {

/// The socket's path, as git's helper is given it in the settings.
std::string socketOf(const CredentialServer& server) {
    // The helper is the last setting, and its value ends with the socket path in single quotes, so
    // the last two quote marks bound the path.
    const std::string helper = server.GitConfig().back().second;
    const std::size_t end = helper.rfind('\'');
    // Searching back from end - 1 finds the quote that opens the path. For example, in !'/bin/x'
    // __git-credential '/run/s', end is the final quote and start is the quote just before /run/s.
    const std::size_t start = helper.rfind('\'', end - 1);
    return helper.substr(start + 1, end - start - 1);
}

TEST(GitCredentials, TheTokenGoesOnlyToHttpsRequestsForTheApisHost) {
    auto server = CredentialServer::Start("tok-123", "github.example.com:8443", "/usr/bin/orvanta-cli");
    ASSERT_TRUE(server) << server.error().Message();
    const auto config = (*server)->GitConfig();
    // There are exactly two settings: an empty credential.helper, then the helper that calls the
    // program with its socket.
    ASSERT_EQ(config.size(), 2u);
    // The user's helpers are dropped first; the token is nowhere in the settings.
    EXPECT_EQ(config[0], (std::pair<std::string, std::string>{"credential.helper", ""}));
    EXPECT_EQ(config[1].second.rfind("!'/usr/bin/orvanta-cli' __git-credential '", 0), 0u)
        << config[1].second;
    EXPECT_EQ(config[1].second.find("tok-123"), std::string::npos);
    const std::string socket = socketOf(**server);
    const auto folder = std::filesystem::path(socket).parent_path();
    // Masking with perms::all keeps only the permission bits, which must allow the owner alone
    // into the socket's folder.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    struct Case {
        std::string operation, request;
        bool gets;
    };
    // The second case shows the host is matched without regard to case, and that extra fields and
    // a trailing blank line are accepted. A missing port, an added suffix, http, a missing
    // protocol, and any store or erase all get an empty answer.
    const std::vector<Case> cases = {
        {"get", "protocol=https\nhost=github.example.com:8443\n", true},
        {"get", "protocol=https\nhost=GitHub.Example.com:8443\npath=x.git\nwwwauth[]=Basic realm=\"x\"\n\n",
         true},
        {"get", "protocol=http\nhost=github.example.com:8443\n", false},
        {"get", "protocol=https\nhost=github.example.com\n", false},
        {"get", "protocol=https\nhost=github.example.com:8443.evil.example\n", false},
        {"get", "protocol=https\nhost=evil.example\n", false},
        {"get", "host=github.example.com:8443\n", false},
        {"store", "protocol=https\nhost=github.example.com:8443\nusername=x\npassword=tok-123\n", false},
        {"erase", "protocol=https\nhost=github.example.com:8443\n", false},
    };
    for (const auto& c : cases) {
        const std::string answer = AnswerCredentialRequest(socket, c.operation, c.request);
        if (c.gets)
            EXPECT_EQ(answer, "username=x-access-token\npassword=tok-123\n")
                << c.operation << " " << c.request;
        else
            EXPECT_EQ(answer, "") << c.operation << " " << c.request;
    }

    // Gone with the run.
    server->reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(AnswerCredentialRequest(socket, "get", "protocol=https\nhost=github.example.com:8443\n"), "");
}

}  // namespace
}  // namespace orvanta::workspace
