// Clones over SSH from OpenSSH's sshd serving bare repositories through git-shell.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "real/real_fixture.hpp"

namespace orvanta::real {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testkit::FakeGitHub;

/// The lines of `text` with the blanks around them removed.
std::vector<std::string> trimmedLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto first = line.find_first_not_of(" \t");
        auto last = line.find_last_not_of(" \t");
        out.push_back(first == std::string::npos ? "" : line.substr(first, last - first + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

bool hasLine(const std::string& text, const std::string& line) {
    auto lines = trimmedLines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SshClone : public RealTest {
protected:
    void SetUp() override {
        RealTest::SetUp();
        ASSERT_NO_THROW(sshd = &servers.Ssh());
        ASSERT_NO_THROW(repo = servers.Repo("ssh/pagamentos-api.git"));
    }

    const testkit::Sshd* sshd = nullptr;
    fs::path repo;
};

TEST_F(SshClone, ClonesInBothModesWithAKnownHostKey) {
    sshd->ConfigureClient(home, sshd->KnownHostsLine());
    const std::vector<testkit::RepoSpec> repos = {{.name = "pagamentos-api", .sshURL = sshd->URL(repo)}};
    ServePages(gh, "/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});
    auto direct = runDirect({"repos", "clone", "--all"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_THAT(direct.out, HasSubstr("  Clonando pagamentos-api... ✓\n")) << direct.out;
    EXPECT_TRUE(cloned("backend", "pagamentos-api"));

    fs::remove_all(base);
    serveTeam(repos);
    auto s = startWizardCloning(1);
    finishWizard(*s, 1);
    EXPECT_TRUE(cloned("backend", "pagamentos-api"));
}

TEST_F(SshClone, AnUnknownHostKeyFailsFastInTheWizardWithSshsMessage) {
    sshd->ConfigureClient(home, "");
    serveTeam({{.name = "pagamentos-api", .sshURL = sshd->URL(repo)}});
    auto s = startWizardCloning(1);
    // Without a terminal to ask on, ssh refuses at once rather than waiting.
    ASSERT_TRUE(s->WaitFor("✗ 1 com erro", std::chrono::seconds(10))) << s->Text();
    s->Key("q");
    EXPECT_EQ(s->WaitExit(std::chrono::seconds(10)), 0) << s->Text();
    EXPECT_FALSE(fs::exists(base / "backend" / "pagamentos-api"));
    // Nothing was trusted on the way.
    EXPECT_TRUE(fs::is_empty(home.path() / ".ssh" / "known_hosts"));
    // The reason stays readable once the screen is gone.
    EXPECT_THAT(s->Text(), HasSubstr("Clonando pagamentos-api... ✗")) << s->Text();
    EXPECT_THAT(s->Text(), HasSubstr("Host key verification failed.")) << s->Text();
}

TEST_F(SshClone, DirectModeShowsSshsHostKeyMessagesWhole) {
    // A host key that is not the server's: ssh's warning that it changed.
    std::string otherKey;
    testkit::TempDir keyDir;  // a host key that no server of the test has
    ASSERT_NO_THROW(otherKey = FreshSshKey(keyDir.path()));
    struct Case {
        std::string name;
        std::string knownHosts;
        std::vector<std::string> lines;  // that must show whole, each on its own line
    };
    const std::vector<Case> cases = {
        {"unknown", "", {"Host key verification failed."}},
        {"changed",
         "[127.0.0.1]:" + std::to_string(sshd->Port()) + " " + otherKey + "\n",
         {"@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @",
          "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!", "Host key verification failed."}},
    };
    ServePages(gh, "/orgs/orvanta/repos",
               {FakeGitHub::ReposJSON({{.name = "pagamentos-api", .sshURL = sshd->URL(repo)}})});
    for (const auto& c : cases) {
        sshd->ConfigureClient(home, c.knownHosts);
        auto r = runDirect({"repos", "clone", "--all"});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr("  Clonando pagamentos-api... ✗\n")) << c.name;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << c.name << ": " << r.out;
        for (const auto& line : c.lines)
            EXPECT_TRUE(hasLine(r.out, line)) << c.name << ": " << line << "\n" << r.out;
        EXPECT_THAT(r.out, HasSubstr("  ✗ 1 com erro\n")) << c.name;
        EXPECT_FALSE(fs::exists(base / "backend" / "pagamentos-api")) << c.name;
    }
}

}  // namespace
}  // namespace orvanta::real
