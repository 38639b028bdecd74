#pragma once

// For tests that clone with real git.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/testkit.hpp"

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

}  // namespace orvanta::testkit
