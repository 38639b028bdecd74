#pragma once

// For tests that clone with real git.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace orvanta::testkit {

/// A bare repository with one commit, made once for the suite, and a temporary
/// HOME whose git configuration (`TestGitConfig`) is the only one git reads.
class GitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    /// Fails the test when the suite's repository could not be made.
    void SetUp() override;

    static inline std::unique_ptr<TempDir> suite;
    /// The bare repository's path.
    static inline std::string origin;

    TempHome home;
};

/// A stand-in git put first on PATH in `home`: each `git clone` only notes when it
/// starts and ends, takes a second, and makes the destination folder; any other
/// git command fails (as `git config --get` of an unset key does).
class LoggingGit {
public:
    explicit LoggingGit(TempHome& home);
    /// The most clones that ran at once, from the notes; -1 when the notes do not
    /// hold exactly `clones` starts and ends.
    int PeakRunning(int clones) const;

private:
    std::filesystem::path log_;
};

}  // namespace orvanta::testkit
