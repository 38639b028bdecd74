// Clones over HTTPS from git-http-backend behind nginx, whose private
// repositories need a password.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "real/real_fixture.hpp"

namespace orvanta::real {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class HttpsClone : public RealTest {};

TEST_F(HttpsClone, TheWizardFailsFastOnAPrivateHttpsRepositoryWithGitsMessageAndClonesAPublicOne) {
    const Web* web = nullptr;
    ASSERT_NO_THROW(web = &servers.Https());
    ASSERT_NO_THROW(servers.Repo("privado/cofre-api.git"));
    ASSERT_NO_THROW(servers.Repo("publico/portal-web.git"));
    trustAuthorityInGit(*web);
    const auto before = web->nginx->AccessLog("git").size();
    const std::string root = "https://127.0.0.1:" + std::to_string(web->git);
    serveTeam(
        {{.name = "cofre-api", .isPrivate = true, .cloneURL = root + "/privado/cofre-api.git", .sshURL = ""},
         {.name = "portal-web", .cloneURL = root + "/publico/portal-web.git", .sshURL = ""}});

    auto s = startWizardCloning(2);
    // git may not ask for the password in the wizard: it gives up at once.
    ASSERT_TRUE(s->WaitFor("Setup concluído!", std::chrono::seconds(20))) << s->Text();
    EXPECT_TRUE(s->WaitFor("✓ 1 repo(s) clonado(s)")) << s->Text();
    EXPECT_TRUE(s->WaitFor("✗ 1 com erro")) << s->Text();
    s->Key("q");
    EXPECT_EQ(s->WaitExit(std::chrono::seconds(10)), 0) << s->Text();
    EXPECT_TRUE(cloned("frontend", "portal-web"));
    EXPECT_FALSE(fs::exists(base / "backend" / "cofre-api"));
    EXPECT_THAT(s->Text(), HasSubstr("Clonando cofre-api... ✗")) << s->Text();
    EXPECT_THAT(s->Text(), HasSubstr("could not read Username")) << s->Text();

    // The server asked for the password (and was not sent one), and served the other.
    auto logged = web->nginx->AccessLog("git");
    logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(before));
    bool refused = false, served = false;
    for (const auto& r : logged) {
        if (r.uri.starts_with("/privado/")) {
            EXPECT_EQ(r.status, 401) << r.uri;
            refused = true;
        }
        if (r.uri.starts_with("/publico/") && r.status == 200) served = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace orvanta::real
