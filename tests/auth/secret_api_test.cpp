/*
 * Checks loading the secret library by name: a name that cannot be loaded fails with a message
 * giving that name, while a loaded libsecret binds functions by symbol, GLib's among them, and
 * fails naming any symbol it lacks.
 */
#include "auth/secret_api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::auth {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SecretLibraryTest, MissingLibraryIsAClearError) {
    const auto library = SecretLibrary::Open("libsecret-absent-for-test.so.0");
    ASSERT_FALSE(library);
    EXPECT_THAT(library.error().Message(), StartsWith("não foi possível carregar a libsecret: "));
    EXPECT_THAT(library.error().Message(), HasSubstr("libsecret-absent-for-test.so.0"));
}

// GLib is reached through libsecret's handle, as one of its dependencies.
TEST(SecretLibraryTest, BindsGLibThroughItAndNamesAMissingEntry) {
    const auto library = SecretLibrary::Open(SecretSoname);
    ASSERT_TRUE(library) << library.error().Message();

    unsigned (*strHash)(const void*) = nullptr;
    // Calling the bound function, not only binding it, shows the pointer leads to working code.
    ASSERT_TRUE(library->Bind("g_str_hash", strHash));
    EXPECT_EQ(strHash(""), 5381u);  // djb2's starting value

    void (*absent)() = nullptr;
    const auto bound = library->Bind("secret_absent_entry_point", absent);
    ASSERT_FALSE(bound);
    EXPECT_THAT(bound.error().Message(), HasSubstr("secret_absent_entry_point"));
}

}  // namespace
}  // namespace orvanta::auth
