// SSH clones on a machine that does not know the server yet: the host keys come
// from the API's `meta` answer over verified TLS, as GitHub tells users to add them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "real/real_fixture.hpp"

namespace orvanta::real {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testkit::FakeGitHub;

// Counts non-overlapping matches, because each search resumes just past the previous match:
// count("aaaa", "aa") finds offsets 0 and 2 and returns 2.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Clones over SSH from the test sshd, which the client has not yet been told to trust, while the
// program reads host keys from the `meta` answer of an API reached over verified TLS.
class HostKeys : public RealTest {
protected:
    void SetUp() override {
        RealTest::SetUp();
        // A throw here is a fatal failure in SetUp, so gtest skips the test body instead of
        // running it with null pointers.
        ASSERT_NO_THROW(web = &servers.Https());
        ASSERT_NO_THROW(sshd = &servers.Ssh());
        ASSERT_NO_THROW(repo = servers.Repo("ssh/pagamentos-api.git"));
        // The API over TLS, as on an Enterprise Server whose SSH host is the API's.
        home.env().set("GITHUB_API_URL", web->URL(web->apiH2));
        // RealTest::SetUp clears SSL_CERT_FILE, so it is set again here to let the program verify
        // the test authority's certificate.
        home.env().set("SSL_CERT_FILE", web->caFile.string());
        const std::string line = sshd->KnownHostsLine();
        name = line.substr(0, line.find(' '));
        serverKey = line.substr(name.size() + 1, line.find('\n') - name.size() - 1);
        knownHosts = home.path() / ".ssh" / "known_hosts";
        repos = {{.name = "pagamentos-api", .sshURL = sshd->URL(repo)}};
        ServePages(gh, "/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});
    }

    // Writes the keys into `ssh_keys` as they are, without escaping, with a comma before every key
    // but the first: {"a", "b"} gives ["a","b"].
    void publish(const std::vector<std::string>& keys) {
        std::string json = R"({"verifiable_password_authentication":false,"ssh_keys":[)";
        for (std::size_t i = 0; i < keys.size(); ++i) json += (i ? ",\"" : "\"") + keys[i] + "\"";
        gh.Json("/meta", json + "]}");
    }

    // The exact message the program prints when it adds keys; the tests count it and check where
    // it appears.
    std::string addedLine() const {
        return "Chaves SSH de " + name + " publicadas pelo GitHub adicionadas a " + knownHosts.string();
    }

    const Web* web = nullptr;
    const testkit::Sshd* sshd = nullptr;
    fs::path repo;
    std::string name;       // "[127.0.0.1]:PORT"
    std::string serverKey;  // "ssh-ed25519 BASE64"
    fs::path knownHosts;
    std::vector<testkit::RepoSpec> repos;
};

TEST_F(HostKeys, AnUnknownHostGetsThePublishedKeysOnceInBothModes) {
    sshd->ConfigureClient(home, "");
    // No known_hosts at all, so the program must create the file itself.
    fs::remove(knownHosts);
    fs::permissions(home.path() / ".ssh", fs::perms::owner_all);
    // A second published key that the server does not use, to check that every published key is
    // written, in the order `meta` gives.
    const std::string otherType = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7";
    publish({serverKey, otherType});
    // One line per published key, each starting with the host name.
    const std::string want = name + " " + serverKey + "\n" + name + " " + otherType + "\n";

    auto first = runDirect({"repos", "clone", "--all"});
    EXPECT_EQ(first.status, 0) << first.err;
    // Said once, before the first line that clones.
    EXPECT_EQ(count(first.out, addedLine()), 1u) << first.out;
    // If the message were missing, find would return npos, which is never less than the clone
    // line's position, so this fails too.
    EXPECT_LT(first.out.find(addedLine()), first.out.find("Clonando")) << first.out;
    EXPECT_THAT(first.out, HasSubstr("  Clonando pagamentos-api... ✓\n")) << first.out;
    EXPECT_EQ(testkit::ReadFile(knownHosts), want);
    // Only the owner can read and write the created file.
    EXPECT_EQ(fs::status(knownHosts).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Known now: nothing more is added or said.
    fs::remove_all(base);
    auto second = runDirect({"repos", "clone", "--all"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.out, Not(HasSubstr("Chaves SSH"))) << second.out;
    EXPECT_THAT(second.out, HasSubstr("  Clonando pagamentos-api... ✓\n")) << second.out;
    EXPECT_EQ(testkit::ReadFile(knownHosts), want);

    // The wizard, on a machine that knows nothing: no prompt, no failure, and the
    // line after its screen.
    fs::remove_all(base);
    // The wizard starts from a machine with no .ssh directory, so the host is unknown once more.
    fs::remove_all(home.path() / ".ssh");
    sshd->ConfigureClient(home, "");
    // The wizard lists the team's repositories, so it needs these routes.
    serveTeam(repos);
    auto s = startWizardCloning(1);
    finishWizard(*s, 1);
    EXPECT_TRUE(cloned("backend", "pagamentos-api"));
    // The terminal wraps the long line.
    std::string text = s->Text();
    // The long line is wrapped by the terminal; removing the newlines lets it match as one string.
    std::erase(text, '\n');
    EXPECT_THAT(text, HasSubstr(addedLine())) << s->Text();
    EXPECT_EQ(testkit::ReadFile(knownHosts), want);
}

TEST_F(HostKeys, ARunBesideAnotherAddsEachKeyOnceAndAHashedFileIsRead) {
    sshd->ConfigureClient(home, "");
    publish({serverKey});
    // Two runs at once: one clones, the other finds the clone made or waits for it.
    std::vector<testkit::RunOutput> outs(2);
    {
        std::jthread a([&] { outs[0] = runDirect({"repos", "clone", "--all"}); });
        std::jthread b([&] { outs[1] = runDirect({"repos", "clone", "--all"}); });
    }
    for (const auto& r : outs) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, Not(HasSubstr("✗"))) << r.out;
    }
    // Across both runs the keys are announced only once.
    EXPECT_EQ(count(outs[0].out + outs[1].out, addedLine()), 1u) << outs[0].out << outs[1].out;
    // Two runs at the same time still leave exactly one line for the key.
    EXPECT_EQ(testkit::ReadFile(knownHosts), name + " " + serverKey + "\n");

    // ssh-keygen -H hashes the names, as Debian's ssh does with HashKnownHosts.
    testkit::RunOrThrow({"/usr/bin/ssh-keygen", "-H", "-f", knownHosts.string()});
    // ssh-keygen -H keeps the unhashed file as known_hosts.old; removing it leaves only the hashed
    // copy under .ssh.
    fs::remove(knownHosts.string() + ".old");
    const std::string hashed = testkit::ReadFile(knownHosts);
    // The address no longer appears in plain text, so the next run can find the host only through
    // its hashed entry.
    ASSERT_THAT(hashed, Not(HasSubstr("127.0.0.1")));
    fs::remove_all(base);
    auto again = runDirect({"repos", "clone", "--all"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("  Clonando pagamentos-api... ✓\n")) << again.out;
    EXPECT_THAT(again.out, Not(HasSubstr("Chaves SSH"))) << again.out;
    // Byte-for-byte equal: the hashed entry was recognised as known and nothing was appended.
    EXPECT_EQ(testkit::ReadFile(knownHosts), hashed);
}

TEST_F(HostKeys, AKeyOnFileThatIsNotPublishedIsExplainedAndLeftAlone) {
    testkit::TempDir dir;
    std::string oldKey;
    // A freshly made key that the server does not use, placed on file as this host's key.
    ASSERT_NO_THROW(oldKey = FreshSshKey(dir.path()));
    // The comment line lets the later check prove that the file was left exactly as written.
    const std::string onFile = "# a note\n" + name + " " + oldKey + "\n";
    sshd->ConfigureClient(home, onFile);
    publish({serverKey});
    auto r = runDirect({"repos", "clone", "--all"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The clone fails on the mismatched key, yet the run still exits with 0 and reports the
    // failure in its summary.
    EXPECT_THAT(r.out, HasSubstr("  Clonando pagamentos-api... ✗\n")) << r.out;
    const std::string block = "A chave SSH de " + name + " em " + knownHosts.string() +
                              " não é uma das que o GitHub publica.\n  Para removê-la: ssh-keygen -R \"" +
                              name + "\"\n  Na próxima execução, as chaves publicadas serão adicionadas.\n";
    EXPECT_THAT(r.out, HasSubstr("  ✗ 1 com erro\n\n" + block)) << r.out;
    // The unpublished key is explained but never replaced.
    EXPECT_EQ(testkit::ReadFile(knownHosts), onFile);

    // What the block says works: the key removed, the next run adds the published one.
    testkit::RunOrThrow({"/usr/bin/ssh-keygen", "-R", name, "-f", knownHosts.string()});
    auto next = runDirect({"repos", "clone", "--all"});
    EXPECT_THAT(next.out, HasSubstr(addedLine())) << next.out;
    EXPECT_THAT(next.out, HasSubstr("  Clonando pagamentos-api... ✓\n")) << next.out;
}

TEST_F(HostKeys, WithoutPublishedKeysOrWithTheUsersOwnSshCommandNothingChanges) {
    struct Case {
        std::string name;
        std::string meta;
        std::string sshCommand;  // GIT_SSH_COMMAND, when not empty
    };
    const std::vector<Case> cases = {
        {"no ssh_keys", R"({"verifiable_password_authentication":false})", ""},
        {"meta fails", "", ""},
        {"own ssh command", "", "ssh -o BatchMode=yes"},
    };
    for (const auto& c : cases) {
        sshd->ConfigureClient(home, "");
        // "own ssh command" has an empty `meta` too, so it falls to the second branch: keys are
        // published, but the program should not ask for them.
        if (c.name == "meta fails")
            gh.Json("/meta", FakeGitHub::ErrorBody("Server Error"), 500);
        else if (c.meta.empty())
            publish({serverKey});
        else
            gh.Json("/meta", c.meta);
        if (!c.sshCommand.empty()) home.env().set("GIT_SSH_COMMAND", c.sshCommand);
        home.env().set("ORVANTA_DEBUG", "api");
        auto r = runDirect({"repos", "clone", "--all"});
        // Unset after every case so the next case starts without them.
        home.env().unset("GIT_SSH_COMMAND");
        home.env().unset("ORVANTA_DEBUG");
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        // With no key added, ssh rejects the unknown host and git's message appears in the output,
        // while the run still exits with 0.
        EXPECT_THAT(r.out, HasSubstr("Host key verification failed.")) << c.name << ": " << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("Chaves SSH"))) << c.name;
        // ConfigureClient wrote an empty known_hosts, and no case may add to it.
        EXPECT_EQ(testkit::ReadFile(knownHosts), "") << c.name;
        // The trace tells whether meta was asked.
        if (c.sshCommand.empty())
            EXPECT_THAT(r.err, HasSubstr("/meta")) << c.name << ": " << r.err;
        else
            EXPECT_THAT(r.err, Not(HasSubstr("/meta"))) << c.name << ": " << r.err;
    }
}

TEST_F(HostKeys, AClientKeyTheServerRefusesGetsOneHintAfterTheRun) {
    testkit::TempDir dir;
    // Only the key files written to the directory are used; the returned public part is not
    // needed.
    ASSERT_NO_THROW(FreshSshKey(dir.path()));
    // The host is already trusted, so only the client key is at stake, and the server refuses it.
    testkit::ConfigureSshClient(home, dir.path() / "key", sshd->KnownHostsLine());
    publish({serverKey});
    // A second repository makes two refusals, to check that the hint still appears once.
    const auto other = servers.Repo("ssh/portal-web.git");
    repos.push_back({.name = "portal-web", .sshURL = sshd->URL(other)});
    ServePages(gh, "/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});
    auto r = runDirect({"repos", "clone", "--all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, "Permission denied (publickey"), 2u) << r.out;
    // The hint points to the settings page under the configured API address.
    const std::string page = web->URL(web->apiH2) + "settings/keys";
    const std::string hint =
        "  ✗ 2 com erro\n\nO GitHub não aceitou nenhuma chave SSH desta máquina.\n"
        "  Crie uma chave:           ssh-keygen -t ed25519 -C \"seu-email\"\n"
        "  Mostre a parte pública:   cat ~/.ssh/id_ed25519.pub\n"
        "  Cadastre-a em:            " +
        page + "\n";
    EXPECT_THAT(r.out, HasSubstr(hint)) << r.out;
    EXPECT_EQ(count(r.out, "O GitHub não aceitou nenhuma chave SSH"), 1u) << r.out;
    EXPECT_THAT(r.out, HasSubstr("ORVANTA_GIT_PROTOCOL=https")) << r.out;

    // The wizard: after its screen, following its failures.
    serveTeam(repos);
    auto s = startWizardCloning(2);
    // This is not finishWizard, because that waits for a count of successful clones and here every
    // clone fails.
    ASSERT_TRUE(s->WaitFor("Setup concluído!", std::chrono::seconds(30))) << s->Text();
    s->Key("q");
    EXPECT_EQ(s->WaitExit(std::chrono::seconds(10)), 0) << s->Text();
    const std::string text = s->Text();
    EXPECT_EQ(count(text, "O GitHub não aceitou nenhuma chave SSH"), 1u) << text;
    // The hint comes after the last clone line, not after the first failure.
    EXPECT_LT(text.rfind("Clonando portal-web"), text.find("O GitHub não aceitou")) << text;
}

}  // namespace
}  // namespace orvanta::real
