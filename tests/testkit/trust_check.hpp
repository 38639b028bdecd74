#pragma once

#include <cstddef>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "github/client.hpp"
#include "testkit/fake_github.hpp"

namespace orvanta::testkit {

/// One row of a table of trust settings, checked on the token query it ran against
/// `gh` (which answers "octo"): a trusted server was asked once and answered; an
/// untrusted one failed the query, named in the failure, before the token went out.
/// `before`: the server's request count before the query.
inline void ExpectTrustOutcome(const support::Result<github::TokenInfo>& r, bool trusted,
                               const FakeGitHub& gh, std::size_t before, const std::string& name) {
    if (trusted) {
        ASSERT_TRUE(r) << name << ": " << r.error().Message();
        EXPECT_EQ(r->Login, "octo") << name;
        EXPECT_EQ(gh.Requests().size(), before + 1) << name;
    } else {
        ASSERT_FALSE(r) << name;
        EXPECT_THAT(r.error().Message(), testing::HasSubstr("GET " + gh.URL() + "user: ")) << name;
        EXPECT_EQ(gh.Requests().size(), before) << name;  // the token never went out
    }
}

}  // namespace orvanta::testkit
