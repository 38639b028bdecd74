/*
 * Tests the pieces that let concurrent clones share one ssh connection per host. ParseSshAddress
 * picks the ssh target out of a git address, ReadGitSettings collects the relevant git settings,
 * and SshShare hands out leases whose options point ssh at a per-host control socket. The Share
 * fixture puts a fake ssh first on PATH, with its output and exit status set per case, so
 * SshShare's decision depends only on that text and status. Leases for one host wait until the
 * first lease's socket exists or the first lease ends.
 */
#include "workspace/ssh_share.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"
#include "workspace/git_settings.hpp"

namespace orvanta::workspace {
namespace {

namespace fs = std::filesystem;

TEST(ParseSshAddress, ReadsTheAddressesGitSendsToSshAndNothingElse) {
    struct Case {
        const char* address;
        std::optional<SshTarget> want;
    };
    const std::vector<Case> cases = {
        {"git@github.com:orvanta/pagamentos-api.git", SshTarget{"git@github.com", ""}},
        {"ssh://git@127.0.0.1:2222/srv/x.git", SshTarget{"git@127.0.0.1", "2222"}},
        {"git+ssh://gitlab.example/x.git", SshTarget{"gitlab.example", ""}},
        {"ssh+git://u@h:/x", SshTarget{"u@h", ""}},
        {"alias:repo", SshTarget{"alias", ""}},
        // Not SSH: left alone.
        {"https://github.com/orvanta/x.git", std::nullopt},
        {"file:///srv/x.git", std::nullopt},
        {"/srv/x.git", std::nullopt},
        {"./dir:with-colon", std::nullopt},
        {"", std::nullopt},
        // Forms git reads otherwise, or refuses: left to git.
        {"[git@host:22]:x.git", std::nullopt},
        {"ssh://[::1]/x", std::nullopt},
        {"ssh://host:port/x", std::nullopt},
        {"-oProxyCommand=touch-x:repo", std::nullopt},
        {"ssh://-oProxyCommand=x/repo", std::nullopt},
        {"git@-oProxyCommand=x:repo", std::nullopt},
        {"ssh://host name/x", std::nullopt},
        {":repo", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSshAddress(c.address), c.want) << c.address;
}

TEST(GitSettings, AreReadFromTheEnvironmentAndGitsConfiguration) {
    testkit::TempHome home;
    const fs::path config = home.path() / "gitconfig";
    // The gitconfig sets an ssh command and two insteadOf rewrites, one of whose keys holds a
    // space; both keys are expected back in file order.
    std::ofstream(config) << "[core]\n\tsshCommand = ssh -i chave\n"
                          << "[url \"https://mirror.example/\"]\n\tinsteadOf = git@github.com:\n"
                          << "[url \"with blank \"]\n\tinsteadOf = ssh://old host/\n";
    // GIT_CONFIG_NOSYSTEM and the unset variables keep the machine's own configuration and
    // environment out of what is read.
    home.env().set("GIT_CONFIG_GLOBAL", config.string());
    home.env().set("GIT_CONFIG_NOSYSTEM", "1");
    for (const char* name :
         {"GIT_SSH", "GIT_SSH_COMMAND", "GIT_HTTP_LOW_SPEED_LIMIT", "GIT_HTTP_LOW_SPEED_TIME"})
        home.env().unset(name);
    GitSettings read = ReadGitSettings();
    EXPECT_TRUE(read.sshCommand);
    EXPECT_FALSE(read.lowSpeed);
    EXPECT_EQ(read.insteadOf, (std::vector<std::string>{"git@github.com:", "ssh://old host/"}));
    EXPECT_TRUE(read.Rewrites("git@github.com:orvanta/x.git"));
    EXPECT_FALSE(read.Rewrites("git@gitlab.com:orvanta/x.git"));

    // Writing the file again replaces all the settings. sshCommand now comes from GIT_SSH in the
    // environment, lowSpeed comes from http.lowSpeedTime, and no rewrites remain.
    std::ofstream(config) << "[http]\n\tlowSpeedTime = 5\n";
    home.env().set("GIT_SSH", "plink");
    read = ReadGitSettings();
    EXPECT_TRUE(read.sshCommand);
    EXPECT_TRUE(read.lowSpeed);
    EXPECT_TRUE(read.insteadOf.empty());
}

/// A folder with an `ssh` that prints, for -G, the settings a case gives it.
class Share : public ::testing::Test {
protected:
    // Each test gets its own home, with a bin folder placed before the real PATH and a runtime
    // folder for sockets. The default fake ssh reports no sharing of the user's own.
    void SetUp() override {
        bin = home.path() / "bin";
        fs::create_directories(bin);
        runtime = home.path() / "run";
        fs::create_directories(runtime);
        home.env().set("PATH", bin.string() + ":" + std::getenv("PATH"));
        sshSays("controlmaster false\ncontrolpersist no\n");
    }
    // settings is placed inside a single-quoted printf format, so \n escapes in it are expanded by
    // printf and % must be doubled, as the cases below do.
    void sshSays(const std::string& settings, int status = 0) {
        testkit::WriteScript(bin / "ssh",
                             "#!/bin/sh\nprintf '" + settings + "'\nexit " + std::to_string(status) + "\n");
    }
    // Takes the ControlPath value up to the next space, or to the end when find gives npos. For
    // example, "-o ControlMaster=auto -o ControlPath=/r/orv-a" gives /r/orv-a.
    static std::string socketOf(const std::string& options) {
        const std::string key = "ControlPath=";
        const auto at = options.find(key) + key.size();
        return options.substr(at, options.find(' ', at) - at);
    }

    testkit::TempHome home;
    fs::path bin, runtime;
};

TEST_F(Share, SharesUnlessSshAlreadyDoesOrCannotSay) {
    struct Case {
        const char* name;
        const char* settings;
        int status;
        bool shared;
    };
    // Sharing is added only when ssh reports controlmaster false and no controlpath of its own. A
    // user's master or socket, a failing ssh, or output without controlmaster all give no options.
    const std::vector<Case> cases = {
        {"nothing of the user's", "controlmaster false\\ncontrolpersist no\\n", 0, true},
        {"the user's master", "controlmaster auto\\ncontrolpath /h/cm-%%C\\n", 0, false},
        {"the user's socket alone", "controlmaster false\\ncontrolpath /h/cm\\n", 0, false},
        {"ssh cannot read its configuration", "", 255, false},
        {"ssh says nothing about sharing", "user git\\n", 0, false},
    };
    for (const auto& c : cases) {
        sshSays(c.settings, c.status);
        workspace::SshShare share({runtime.string()});
        auto lease = share.Enter("git@github.com:orvanta/x.git");
        // An empty Options string means the lease adds nothing to ssh's command line.
        EXPECT_EQ(!lease.Options().empty(), c.shared) << c.name;
        if (c.shared) {
            EXPECT_EQ(
                lease.Options().find("-o ControlMaster=auto -o ControlPath=" + runtime.string() + "/orv-"),
                0u)
                << lease.Options();
            EXPECT_EQ(fs::status(share.Folder()).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        // Another host of the same run gets a socket of its own.
        auto other = share.Enter("ssh://git@127.0.0.1:2222/x.git");
        if (c.shared) {
            EXPECT_NE(socketOf(other.Options()), socketOf(lease.Options())) << c.name;
        }
        // Close must remove the share's folder from runtime, and Enter calls made afterwards
        // return empty options.
        share.Close();
        EXPECT_TRUE(fs::is_empty(runtime)) << c.name;
        EXPECT_TRUE(share.Enter("git@github.com:orvanta/y.git").Options().empty()) << "closed: " << c.name;
    }
}

TEST_F(Share, AFolderOnlyWhereASocketsPathFits) {
    // Candidate folders are tried in order. One whose socket path would be too long, one with a
    // quote in its name, and one that does not exist are all passed over, so runtime is used.
    const std::string tooLong = (runtime / std::string(80, 'd')).string();
    const std::string quoted = (runtime / "it's").string();
    fs::create_directories(tooLong);
    fs::create_directories(quoted);
    {
        workspace::SshShare share({tooLong, quoted, (runtime / "missing").string(), runtime.string()});
        EXPECT_FALSE(share.Enter("git@github.com:x.git").Options().empty());
        EXPECT_EQ(fs::path(share.Folder()).parent_path(), runtime);
    }
    // With no usable candidate, nothing is shared and nothing is created inside the rejected
    // folders.
    workspace::SshShare none({tooLong, quoted});
    EXPECT_TRUE(none.Enter("git@github.com:x.git").Options().empty());
    EXPECT_TRUE(fs::is_empty(tooLong));
    EXPECT_TRUE(fs::is_empty(quoted));
}

TEST_F(Share, LaterClonesOfAHostWaitForTheFirstOnesConnection) {
    workspace::SshShare share({runtime.string()});
    auto first = share.Enter("git@github.com:orvanta/a.git");
    ASSERT_FALSE(first.Options().empty());
    std::atomic<bool> entered{false};
    std::string second;
    // The second Enter for the same host must block while the first lease is open and no socket
    // exists at its ControlPath.
    std::thread other([&] {
        second = share.Enter("git@github.com:orvanta/b.git").Options();
        entered = true;
    });
    // The 100 ms pause gives the thread time to pass Enter if it were not going to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered) << "went before the first connection was up";
    // ssh's master makes its socket once connected: the others go then.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socketOf(first.Options());
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // Binding a Unix socket at the lease's ControlPath makes the socket appear as ssh's master
    // would, which must release the waiting Enter with the same options.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    other.join();
    EXPECT_EQ(second, first.Options());
    ::close(fd);
    fs::remove(path);

    // A first clone that ends without a master lets the others go too, and they
    // no longer wait.
    auto alone = share.Enter("ssh://other.example/a.git");
    std::thread after([&] { second = share.Enter("ssh://other.example/b.git").Options(); });
    { [[maybe_unused]] auto done = std::move(alone); }
    after.join();
    EXPECT_FALSE(second.empty());
}

}  // namespace
}  // namespace orvanta::workspace
