#pragma once

// What the tests of real servers share: a signed-in temporary HOME, the GitHub
// stand-in's answers, and the built program run directly or in a terminal.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "real/servers.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::real {

/// Answers GET `path` page by page as GitHub does, and only to `Token`. Each page
/// but the last names the next and the last in its Link header, built from the
/// address the request was sent to (through a proxy too), as GitHub does.
/// `onPage`, when given, is called with each page number asked before it is answered.
inline void ServePages(testkit::FakeGitHub& gh, const std::string& path, std::vector<std::string> pages,
                       std::function<void(std::size_t)> onPage = {}) {
    gh.Route(path, [path, pages = std::move(pages), onPage](const testkit::FakeRequest& req) {
        if (req.header("authorization") != std::string("Bearer ") + Token)
            return testkit::FakeResponse{.status = 401,
                                         .body = testkit::FakeGitHub::ErrorBody("Requires authentication")};
        std::size_t page = req.hasParam("page") ? std::stoul(req.param("page")) : 1;
        if (onPage) onPage(page);
        testkit::FakeResponse out{.body = page >= 1 && page <= pages.size() ? pages[page - 1] : "[]"};
        const std::string proto =
            req.header("x-forwarded-proto").empty() ? "http" : req.header("x-forwarded-proto");
        const std::string base = proto + "://" + req.header("host") + path + "?per_page=100&page=";
        if (page < pages.size())
            out.headers.emplace_back("Link", "<" + base + std::to_string(page + 1) + ">; rel=\"next\", <" +
                                                 base + std::to_string(pages.size()) + ">; rel=\"last\"");
        return out;
    });
}

/// A fresh ed25519 key pair made in `dir` as "key" and "key.pub"; its public part
/// as "TYPE KEY".
inline std::string FreshSshKey(const std::filesystem::path& dir) {
    const std::filesystem::path key = dir / "key";
    testkit::RunOrThrow({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()});
    std::ifstream pub(key.string() + ".pub");
    std::string type, value;
    pub >> type >> value;
    return type + " " + value;
}

/// A signed-in temporary HOME whose workspace is empty and whose git trusts the
/// test authority, with the stand-in as the API root.
class RealTest : public ::testing::Test {
protected:
    RealTest() : servers(Servers::Get()), gh(servers.GitHub()) {}

    void SetUp() override {
        testkit::SignInAt(home, gh, Token);
        base = home.path() / "Documents" / "Projects" / "orvanta";
        const auto config = home.path() / ".gitconfig";
        std::ofstream(config) << testkit::TestGitConfig;
        home.env().set("GIT_CONFIG_GLOBAL", config.string());
        home.env().set("GIT_CONFIG_NOSYSTEM", "1");
        // Trust and proxies come from the test alone, whatever the machine sets.
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "GIT_SSL_CAINFO",
                                 "GIT_SSL_CAPATH", "GIT_SSL_NO_VERIFY", "GIT_SSH", "GIT_SSH_COMMAND",
                                 "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            home.env().unset(name);
    }

    /// Lets git trust the test authority, as a user of a company's own authority
    /// would configure it.
    void trustAuthorityInGit(const Web& web) {
        std::ofstream(home.path() / ".gitconfig", std::ios::app)
            << "[http]\n\tsslCAInfo = " << web.caFile.string() << "\n";
    }

    /// The user, one team "Plataforma" of the organisation, and its repositories.
    void serveTeam(const std::vector<testkit::RepoSpec>& repos) {
        gh.Json("/user", R"({"login":"maria"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
        ServePages(gh, "/user/teams",
                   {testkit::FakeGitHub::TeamsJSON(
                       {{.id = 2, .name = "Plataforma", .slug = "plataforma", .org = "orvanta"}})});
        ServePages(gh, "/orgs/orvanta/teams/plataforma/repos", {testkit::FakeGitHub::ReposJSON(repos)});
    }

    /// `repos clone` with `args`, without a terminal, as a user without an entry in
    /// the user database (so that the workspace is below the temporary HOME).
    testkit::RunOutput runDirect(std::vector<std::string> args,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        auto cli = testkit::CliAsStranger(std::move(args));
        testkit::RunSpec job;
        job.args = std::move(cli.args);
        job.env = {{"NO_COLOR", "1"}};
        job.timeout = timeout;
        auto r = testkit::Run(cli.program, job);
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    /// `repos clone` in a terminal: the wizard, moved on to cloning every ticked
    /// repository of the team (`count` of them).
    std::unique_ptr<testkit::PtySession> startWizardCloning(std::size_t count) {
        auto cli = testkit::CliAsStranger({"repos", "clone"});
        auto s = std::make_unique<testkit::PtySession>(
            testkit::PtySpec{.program = std::move(cli.program),
                             .args = std::move(cli.args),
                             .env = {{"COLORTERM", "truecolor"}, {"NO_COLOR", std::nullopt}}});
        const auto limit = std::chrono::seconds(20);
        EXPECT_TRUE(s->WaitFor("Pressione Enter para começar", limit)) << s->Text();
        s->Key("enter");
        EXPECT_TRUE(s->WaitFor("Passo 1 / 2", limit)) << s->Text();
        s->Key("enter");
        EXPECT_TRUE(s->WaitFor(std::to_string(count) + " selecionado(s)", limit)) << s->Text();
        s->Key("enter");
        return s;
    }

    /// Waits for the wizard's summary to count `count` clones, then leaves it with q.
    void finishWizard(testkit::PtySession& s, std::size_t count) {
        ASSERT_TRUE(s.WaitFor("Setup concluído!", std::chrono::seconds(30))) << s.Text();
        EXPECT_TRUE(s.WaitFor("✓ " + std::to_string(count) + " repo(s) clonado(s)")) << s.Text();
        s.Key("q");
        EXPECT_EQ(s.WaitExit(std::chrono::seconds(10)), 0) << s.Text();
    }

    bool cloned(const std::string& area, const std::string& name) const {
        return std::filesystem::is_regular_file(base / area / name / "README.md");
    }

    Servers& servers;
    testkit::FakeGitHub& gh;
    testkit::TempHome home;
    std::filesystem::path base;
};

}  // namespace orvanta::real
