/*
 * Checks the runtime loading of libcurl: opening a shared library by soname, and binding named
 * entry points into typed function pointers. Each failure must come back as an error value whose
 * message names the missing library or symbol.
 */
#include "github/curl_api.hpp"

#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::github {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CurlLibraryTest, MissingLibraryIsAClearError) {
    const auto library = CurlLibrary::Open("libcurl-absent-for-test.so.4");
    ASSERT_FALSE(library);
    // A soname that cannot be loaded is reported as an error result, not a crash.
    EXPECT_THAT(library.error().Message(), StartsWith("não foi possível carregar a libcurl: "));
    EXPECT_THAT(library.error().Message(), HasSubstr("libcurl-absent-for-test.so.4"));
}

TEST(CurlLibraryTest, BindsEntryPointsAndNamesAMissingOne) {
    const auto library = CurlLibrary::Open(CurlSoname);
    ASSERT_TRUE(library) << library.error().Message();

    char* (*version)() = nullptr;
    ASSERT_TRUE(library->Bind("curl_version", version));
    EXPECT_THAT(std::string_view(version()), StartsWith("libcurl/"));

    void (*absent)() = nullptr;
    const auto bound = library->Bind("curl_absent_entry_point", absent);
    ASSERT_FALSE(bound);
    EXPECT_THAT(bound.error().Message(), HasSubstr("curl_absent_entry_point"));
    // A failed bind must leave the caller's pointer untouched.
    EXPECT_EQ(absent, nullptr);
}

}  // namespace
}  // namespace orvanta::github
