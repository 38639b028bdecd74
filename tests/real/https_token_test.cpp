// HTTPS clones with the stored token (ORVANTA_GIT_PROTOCOL=https) from
// git-http-backend behind nginx, on the web server of an Enterprise-style API.
#include <dirent.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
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

/// Reads every process's command line over and over until stopped, and remembers
/// any that holds `secret`.
class CommandLineWatch {
public:
    explicit CommandLineWatch(std::string secret) : secret_(std::move(secret)) {
        thread_ = std::jthread([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                scan();
                ++rounds_;
            }
        });
    }
    std::vector<std::string> Found() {
        thread_.request_stop();
        thread_.join();
        return found_;
    }
    int Rounds() const { return rounds_; }

private:
    void scan() {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return;
        while (const dirent* e = ::readdir(proc)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            const std::string line = testkit::ReadFile(fs::path("/proc") / e->d_name / "cmdline");
            if (line.find(secret_) != std::string::npos) found_.push_back(line);
        }
        ::closedir(proc);
    }
    std::string secret_;
    std::vector<std::string> found_;
    std::atomic<int> rounds_{0};
    std::jthread thread_;
};

class HttpsToken : public RealTest {
protected:
    void SetUp() override {
        RealTest::SetUp();
        ASSERT_NO_THROW(web = &servers.Https());
        ASSERT_NO_THROW(servers.Repo("privado/cofre-api.git"));
        trustAuthorityInGit(*web);
        root = "https://127.0.0.1:" + std::to_string(web->git);
        home.env().set("GITHUB_API_URL", root + "/api/v3/");
        home.env().set("SSL_CERT_FILE", web->caFile.string());
        home.env().set("ORVANTA_GIT_PROTOCOL", "https");
        // A helper of the user's own that would write whatever git approves to
        // ~/.git-credentials.
        std::ofstream(home.path() / ".gitconfig", std::ios::app) << "[credential]\n\thelper = store\n";
        // git as the program runs it, its arguments and environment logged outside HOME.
        const fs::path bin = logDir.path() / "bin";
        fs::create_directories(bin);
        gitLog = logDir.path() / "git.log";
        testkit::WriteScript(bin / "git", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + gitLog.string() +
                                              "'\nenv >> '" + gitLog.string() +
                                              "'\nexec /usr/bin/git \"$@\"\n");
        home.env().set("PATH", bin.string() + ":" + std::getenv("PATH"));
    }

    /// The repository record, cloned from `path` on the git server; its SSH address
    /// leads nowhere, so only the HTTPS one can work.
    void serveRepo(const std::string& path) {
        repos = {{.name = "cofre-api",
                  .isPrivate = true,
                  .cloneURL = root + path,
                  .sshURL = "ssh://git@127.0.0.1:1/x.git"}};
        ServePages(gh, "/orgs/orvanta/repos", {testkit::FakeGitHub::ReposJSON(repos)});
    }

    /// Files below HOME that hold the token, but for the token store.
    std::vector<std::string> filesWithToken() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(home.path())) {
            if (!e.is_regular_file() || e.path() == home.path() / ".orvanta-cli" / "config") continue;
            if (testkit::ReadFile(e.path()).find(Token) != std::string::npos)
                out.push_back(e.path().string());
        }
        return out;
    }

    const Web* web = nullptr;
    std::string root;
    testkit::TempDir logDir;
    fs::path gitLog;
    std::vector<testkit::RepoSpec> repos;
};

TEST_F(HttpsToken, APrivateRepositoryClonesAndTheTokenStaysInTheRun) {
    serveRepo("/privado/cofre-api.git");
    CommandLineWatch watch(Token);
    auto r = runDirect({"repos", "clone", "--all"});
    const auto found = watch.Found();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  Clonando cofre-api... ✓\n")) << r.out;
    ASSERT_TRUE(cloned("backend", "cofre-api"));
    EXPECT_GT(watch.Rounds(), 0);
    EXPECT_THAT(found, testing::IsEmpty());
    // The remote is the plain address; nothing below HOME holds the token, the
    // user's store helper included; neither git's arguments nor its environment.
    const std::string config = testkit::ReadFile(base / "backend" / "cofre-api" / ".git" / "config");
    EXPECT_THAT(config, HasSubstr("url = " + root + "/privado/cofre-api.git\n")) << config;
    EXPECT_THAT(filesWithToken(), testing::IsEmpty());
    EXPECT_FALSE(fs::exists(home.path() / ".git-credentials"));
    const std::string logged = testkit::ReadFile(gitLog);
    EXPECT_THAT(logged, HasSubstr("GIT_TERMINAL_PROMPT=0")) << logged;
    EXPECT_THAT(logged, Not(HasSubstr(Token)));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(Token)));

    // The wizard's clones too.
    fs::remove_all(base);
    serveTeam(repos);
    auto s = startWizardCloning(1);
    finishWizard(*s, 1);
    EXPECT_TRUE(cloned("backend", "cofre-api"));
    EXPECT_THAT(filesWithToken(), testing::IsEmpty());
}

TEST_F(HttpsToken, ARefusedTokenFailsAtOnceAndPointsToAuthCheck) {
    serveRepo("/recusado/cofre-api.git");
    auto r = runDirect({"repos", "clone", "--all"}, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  Clonando cofre-api... ✗\n")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Authentication failed")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("O token salvo foi recusado: confira-o com orvanta-cli auth check"))
        << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr(Token)));
    EXPECT_FALSE(fs::exists(home.path() / ".git-credentials"));
}

TEST_F(HttpsToken, ARedirectToAnotherPortOrToHttpGetsNoToken) {
    std::mutex mu;
    std::vector<std::string> authorizations;
    gh.Route("/fora/cofre-api.git/info/refs", [&](const testkit::FakeRequest& req) {
        std::lock_guard lock(mu);
        authorizations.push_back(req.header("authorization"));
        return testkit::FakeResponse{
            .status = 401, .body = "", .headers = {{"WWW-Authenticate", "Basic realm=\"fora\""}}};
    });
    for (const std::string path : {"/para-outra-porta/cofre-api.git", "/para-http/cofre-api.git"}) {
        {
            std::lock_guard lock(mu);
            authorizations.clear();
        }
        serveRepo(path);
        auto r = runDirect({"repos", "clone", "--all"}, std::chrono::seconds(30));
        EXPECT_EQ(r.status, 0) << path << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr("  Clonando cofre-api... ✗\n")) << path << ": " << r.out;
        std::lock_guard lock(mu);
        // git followed the redirect and was asked for a password it did not have.
        EXPECT_THAT(authorizations, Not(testing::IsEmpty())) << path << ": " << r.out;
        for (const auto& a : authorizations) EXPECT_EQ(a, "") << path;
        EXPECT_FALSE(fs::exists(base / "backend" / "cofre-api")) << path;
    }
}

}  // namespace
}  // namespace orvanta::real
