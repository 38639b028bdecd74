#include "auth/token.hpp"

#include "auth/secret_service.hpp"
#include "auth/token_file.hpp"

namespace orvanta::auth {

support::Result<Stored> TokenStore::Set(const std::string& token) {
    if (secrets_.Store(token)) return Stored{Place::SecretService, {}};
    // The secret store's reason is not the user's concern: the file is the answer.
    auto path = configFilePath();
    if (!path) return support::Fail(path.error());
    if (auto r = setFile(token); !r) return support::Fail(r.error());
    return Stored{Place::File, *path};
}

support::Result<std::string> TokenStore::Get() {
    if (auto secret = secrets_.Load(); secret && !secret->empty()) return *secret;
    return getFile();
}

support::Result<void> TokenStore::Clear() {
    // Not found, refused or unreachable all mean the same here: nothing left there
    // that the program could still read.
    (void)secrets_.Erase();
    return clearFile();
}

bool TokenStore::IsConfigured() {
    auto token = Get();
    return token && !token->empty();
}

namespace {
TokenStore& defaultStore() {
    static const auto secrets = NewSecretService();
    static TokenStore store(*secrets);
    return store;
}
}  // namespace

support::Result<void> Set(const std::string& token) {
    if (auto r = defaultStore().Set(token); !r) return support::Fail(r.error());
    return {};
}

support::Result<Stored> SetWhere(const std::string& token) {
    return defaultStore().Set(token);
}

support::Result<std::string> Get() {
    return defaultStore().Get();
}

support::Result<void> Clear() {
    return defaultStore().Clear();
}

bool IsConfigured() {
    return defaultStore().IsConfigured();
}

}  // namespace orvanta::auth
