/*
 * Builds the bare origin repository once per suite and releases it afterwards; each test then
 * points git at a global config in its own temporary HOME and turns off the system config.
 */
#include "support/git_fixture.hpp"

#include <fstream>

namespace orvanta::testkit {

void GitTest::SetUpTestSuite() {
    suite = std::make_unique<TempDir>();
    origin = MakeOriginRepo(suite->path());
}

void GitTest::TearDownTestSuite() {
    suite.reset();
    origin.clear();
}

void GitTest::SetUp() {
    ASSERT_FALSE(origin.empty()) << "the suite's bare repository could not be made";
    const auto config = home.path() / ".gitconfig";
    // The file is written before GIT_CONFIG_GLOBAL names it, so git never finds the variable
    // pointing at a missing file.
    std::ofstream(config) << TestGitConfig;
    home.env().set("GIT_CONFIG_GLOBAL", config.string());
    home.env().set("GIT_CONFIG_NOSYSTEM", "1");
}

}  // namespace orvanta::testkit
