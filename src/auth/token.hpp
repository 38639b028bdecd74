#pragma once

#include <string>

#include "support/error.hpp"

namespace orvanta::auth {

class SecretBackend;

/// What `Get` reports when no token is stored anywhere.
inline const support::Error errNoToken =
    support::Error::Sentinel("nenhum token configurado — execute: orvanta-cli auth set");

/// Where `SetWhere` put the token.
enum class Place { SecretService, File };

/// The outcome of a successful store: the place, and the fallback file's path when
/// the token went there (empty otherwise).
struct Stored {
    Place place = Place::SecretService;
    std::string filePath;
};

/// The token store's logic over a chosen secret back end: the secret store first,
/// the private fallback file when that fails. Tests give it a back end of their own.
class TokenStore {
public:
    explicit TokenStore(SecretBackend& secrets) : secrets_(secrets) {}

    support::Result<Stored> Set(const std::string& token);
    support::Result<std::string> Get();
    support::Result<void> Clear();
    bool IsConfigured();

private:
    SecretBackend& secrets_;
};

/// Stores the token in the Secret Service, or in the private fallback file when that fails.
support::Result<void> Set(const std::string& token);
/// `Set`, also telling where the token went, so the caller can say so.
support::Result<Stored> SetWhere(const std::string& token);
/// The stored token (the Secret Service first, then the file), or `errNoToken`.
support::Result<std::string> Get();
/// Removes the token from both places.
support::Result<void> Clear();
/// True when `Get` gives a non-empty token.
bool IsConfigured();

}  // namespace orvanta::auth
