// The token store against a real Secret Service (gnome-keyring in a private bus),
// checked from outside with secret-tool.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "auth/secret_service.hpp"
#include "auth/token.hpp"
#include "testkit/keyring.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::auth {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> entryAddress{"service", "orvanta-cli", "username", "github-token"};

std::vector<std::string> withAddress(std::vector<std::string> args) {
    args.insert(args.end(), entryAddress.begin(), entryAddress.end());
    return args;
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!keyring.ok()) GTEST_SKIP() << "no private keyring: " << keyring.failure();
    }
    fs::path configFile() const { return home.path() / ".orvanta-cli" / "config"; }

    testkit::TempHome home;
    testkit::Keyring keyring;
};

TEST_F(KeyringTest, RoundTripLeavesFallbackFileAlone) {
    fs::create_directories(configFile().parent_path());
    std::ofstream(configFile()) << "older-file-token";

    auto stored = SetWhere("tok-1");
    ASSERT_TRUE(stored) << stored.error().Message();
    EXPECT_EQ(stored->place, Place::SecretService);
    ASSERT_TRUE(Set("tok-2"));  // replaces, never adds

    const auto found = keyring.secretTool(withAddress({"search", "--all", "--unlock"}));
    ASSERT_EQ(found.status, 0) << found.err;
    const std::string& text = found.out + found.err;
    // Exactly one entry, with the two attributes only, our label, the last secret.
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1) << text;
    EXPECT_NE(text.find("label = Password for 'github-token' on 'orvanta-cli'"), std::string::npos) << text;
    EXPECT_NE(text.find("secret = tok-2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("attribute.service = orvanta-cli"), std::string::npos) << text;
    EXPECT_NE(text.find("attribute.username = github-token"), std::string::npos) << text;
    std::size_t attributes = 0;
    for (auto at = text.find("attribute."); at != std::string::npos; at = text.find("attribute.", at + 1))
        ++attributes;
    EXPECT_EQ(attributes, 2u) << "attributes other than service and username: " << text;

    {
        std::ifstream f(configFile());
        std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "older-file-token");
    }
    EXPECT_EQ(Get().value_or("<error>"), "tok-2");

    ASSERT_TRUE(Clear());
    EXPECT_EQ(keyring.secretTool(withAddress({"lookup"})).out, "");
    EXPECT_FALSE(fs::exists(configFile()));
    EXPECT_FALSE(IsConfigured());
}

TEST_F(KeyringTest, ReadsEntryWrittenByAnotherProgram) {
    const auto r = keyring.secretTool(withAddress({"store", "--label=x"}), "abc");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Get().value_or("<error>"), "abc");
    EXPECT_TRUE(IsConfigured());
    EXPECT_FALSE(fs::exists(configFile()));
}

TEST_F(KeyringTest, LockedKeyringThatCannotBeUnlockedFallsBackToFile) {
    ASSERT_TRUE(Set("in-keyring"));
    // No prompter can run on the private bus, so the unlock prompt fails.
    testkit::RunSpec lock;
    lock.args = {"--session",
                 "--print-reply",
                 "--dest=org.freedesktop.secrets",
                 "/org/freedesktop/secrets",
                 "org.freedesktop.Secret.Service.Lock",
                 "array:objpath:/org/freedesktop/secrets/collection/login"};
    lock.timeout = std::chrono::seconds(10);
    const auto locked = testkit::Run("/usr/bin/dbus-send", lock);
    ASSERT_EQ(locked.status, 0) << locked.err;

    // The failed prompt gives up at once. A store that waited out the unlock limit
    // (two minutes) instead would still end up in the file: only a wait far shorter
    // than that limit, and far longer than the store takes, tells the two apart.
    auto storing = std::async(std::launch::async, [] { return SetWhere("in-file"); });
    ASSERT_EQ(storing.wait_for(SecretServiceLimits{}.unlock / 2), std::future_status::ready)
        << "the store waited for the unlock prompt";
    auto stored = storing.get();
    ASSERT_TRUE(stored) << stored.error().Message();
    EXPECT_EQ(stored->place, Place::File);
    EXPECT_EQ(Get().value_or("<error>"), "in-file");
}

}  // namespace
}  // namespace orvanta::auth
