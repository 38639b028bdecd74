#pragma once

#include <string>

#include "support/error.hpp"

namespace orvanta::auth {

/// What `Get` reports when no token is stored anywhere.
inline const support::Error errNoToken =
    support::Error::Sentinel("nenhum token configurado — execute: orvanta-cli auth set");

/// Stores the token in the Secret Service, or in the private fallback file when that fails.
support::Result<void> Set(const std::string& token);
/// The stored token (the Secret Service first, then the file), or `errNoToken`.
support::Result<std::string> Get();
/// Removes the token from both places.
support::Result<void> Clear();
/// True when `Get` gives a non-empty token.
bool IsConfigured();

}  // namespace orvanta::auth
