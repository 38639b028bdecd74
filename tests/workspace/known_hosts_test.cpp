/*
 * Exercises the known_hosts helpers against real files in temporary folders. CheckKnownHost
 * reports whether a host appears and whether its entries are stale next to the published keys.
 * AddHostKeys appends only the missing keys, and KnownHostName formats a host and port the way
 * entries are written. Each check case writes its own file, so the cases share no state.
 */
#include "workspace/known_hosts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/testkit.hpp"

namespace orvanta::workspace {
namespace {

namespace fs = std::filesystem;

// Each key string is a type followed by its base64 body. ed and edOld share a type, and ecdsa has
// a type that is absent from the published list {ed, rsa}.
const std::string ed = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
const std::string edOld = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBuXs3LNDI3p1Nqg8iUfKs7eCo4GV5k2eQB1DhJNlpbq";
const std::string rsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQCj7ndNxQowgcQnjshcLrqPEiiphnt";
const std::string ecdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBEmKSENjQEezOmxkZMy7";

TEST(KnownHosts, StandingComparesWhatSshKeygenFindsWithThePublishedKeys) {
    struct Case {
        std::string name;
        std::string file;  // contents; "-" for no file at all
        bool known, stale;
    };
    // Stale means an entry of a published type whose key is not published: edOld is stale even
    // beside ed, while an ecdsa key of an unpublished type is known but not stale. A comma list
    // containing the name matches, but a bracketed name with a port does not.
    const std::vector<Case> cases = {
        {"no file", "-", false, false},
        {"another host only", "gitlab.com " + ed + "\n", false, false},
        {"the published key", "github.com " + ed + "\n", true, false},
        {"one published key of two", "github.com " + rsa + "\n", true, false},
        {"an old key of a published type", "github.com " + edOld + "\n", true, true},
        {"old beside new", "github.com " + edOld + "\ngithub.com " + ed + "\n", true, true},
        {"a type not published", "github.com " + ecdsa + "\n", true, false},
        {"in a list of names", "gh,github.com,140.82.112.3 " + ed + "\n", true, false},
        {"another port only", "[github.com]:2222 " + ed + "\n", false, false},
    };
    for (const auto& c : cases) {
        testkit::TempDir dir;
        const fs::path file = dir.path() / "known_hosts";
        // "-" leaves the file missing, which must still succeed with neither flag set.
        if (c.file != "-") std::ofstream(file) << c.file;
        auto standing = CheckKnownHost(file.string(), "github.com", {ed, rsa});
        ASSERT_TRUE(standing) << c.name << ": " << standing.error().Message();
        EXPECT_EQ(standing->known, c.known) << c.name;
        EXPECT_EQ(standing->stale, c.stale) << c.name;
    }
}

TEST(KnownHosts, KeysAreAppendedOnceAfterWhatIsThere) {
    testkit::TempDir dir;
    // A folder and a file that do not exist yet are made private.
    const fs::path file = dir.path() / "ssh" / "known_hosts";
    // AddHostKeys returns how many lines it wrote. The ssh folder does not exist yet, so the call
    // must create it with mode 0700 and the file with mode 0600.
    auto added = AddHostKeys(file.string(), "[github.example.com]:2222", {ed, rsa});
    ASSERT_TRUE(added) << added.error().Message();
    EXPECT_EQ(*added, 2);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string want = "[github.example.com]:2222 " + ed + "\n[github.example.com]:2222 " + rsa + "\n";
    EXPECT_EQ(testkit::ReadFile(file), want);
    // Known now: nothing more.
    added = AddHostKeys(file.string(), "[github.example.com]:2222", {ed, rsa});
    ASSERT_TRUE(added);
    // Keys already listed for that host are not written again, so a second call returns 0 and
    // leaves the file unchanged.
    EXPECT_EQ(*added, 0);
    EXPECT_EQ(testkit::ReadFile(file), want);

    // A last line without its newline stays whole, and the new line starts on its own.
    const fs::path other = dir.path() / "other";
    // This file's only line ends without a newline, so the appended entry must come after an
    // inserted newline rather than being joined onto it.
    std::ofstream(other) << "|1|c2FsdA==|aGFzaA== " + edOld;
    added = AddHostKeys(other.string(), "github.com", {ed});
    ASSERT_TRUE(added);
    EXPECT_EQ(testkit::ReadFile(other), "|1|c2FsdA==|aGFzaA== " + edOld + "\ngithub.com " + ed + "\n");
}

TEST(KnownHosts, HostNamesFollowSsh) {
    EXPECT_EQ(KnownHostName("github.com", 22), "github.com");
    // Port 22 gives the bare host. Any other port gives [host]:port, the form that the standing
    // check does not match against a bare name.
    EXPECT_EQ(KnownHostName("127.0.0.1", 2222), "[127.0.0.1]:2222");
}

}  // namespace
}  // namespace orvanta::workspace
