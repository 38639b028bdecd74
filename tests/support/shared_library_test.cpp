/*
 * Checks two things about SharedLibrary. Open must report a library it cannot load with the given
 * display name and the file it tried. Bind must either fill a function pointer from the loaded
 * handle or return an error naming the missing symbol, leaving the pointer unset.
 */
#include "support/shared_library.hpp"

#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SharedLibraryTest, MissingLibraryIsAClearError) {
    const auto library = SharedLibrary::Open("libcurl-absent-for-test.so.4", "libcurl");
    ASSERT_FALSE(library);
    EXPECT_THAT(library.error().Message(), StartsWith("não foi possível carregar a libcurl: "));
    EXPECT_THAT(library.error().Message(), HasSubstr("libcurl-absent-for-test.so.4"));
}

TEST(SharedLibraryTest, BindsEntryPointsAndNamesAMissingOne) {
    // The test needs libcurl.so.4 installed; without it, the assertion prints Open's own error
    // message.
    const auto curl = SharedLibrary::Open("libcurl.so.4", "libcurl");
    ASSERT_TRUE(curl) << curl.error().Message();
    char* (*version)() = nullptr;
    ASSERT_TRUE(curl->Bind("curl_version", version));
    EXPECT_THAT(std::string_view(version()), StartsWith("libcurl/"));

    void (*absent)() = nullptr;
    // The failed bind is expected to leave absent null, checked below.
    const auto bound = curl->Bind("curl_absent_entry_point", absent);
    ASSERT_FALSE(bound);
    EXPECT_THAT(bound.error().Message(), StartsWith("a libcurl carregada não tem curl_absent_entry_point: "));
    EXPECT_EQ(absent, nullptr);

    // GLib is reached through libsecret's handle, as one of its dependencies.
    const auto secret = SharedLibrary::Open("libsecret-1.so.0", "libsecret");
    ASSERT_TRUE(secret) << secret.error().Message();
    unsigned (*strHash)(const void*) = nullptr;
    ASSERT_TRUE(secret->Bind("g_str_hash", strHash));
    EXPECT_EQ(strHash(""), 5381u);  // djb2's starting value
}

}  // namespace
}  // namespace orvanta::support
