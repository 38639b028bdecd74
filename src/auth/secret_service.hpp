#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "support/error.hpp"

namespace orvanta::auth {

/// The address of the token's entry in the secret store: its `service` and
/// `username` attributes.
inline constexpr const char* ServiceName = "orvanta-cli";
inline constexpr const char* AccountName = "github-token";

/// The operating system's secret store, seen as the three operations the token
/// store needs on its one entry (service "orvanta-cli", account "github-token").
/// Every failure is an Error; none of them is ever shown to the user as such.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    /// Sets the entry to `secret`, replacing any entry with the same address.
    virtual support::Result<void> Store(const std::string& secret) = 0;
    /// The entry's secret; an error when there is no entry or no store.
    virtual support::Result<std::string> Load() = 0;
    /// Removes the entry.
    virtual support::Result<void> Erase() = 0;
};

/// How long one Secret Service operation may take before it counts as failed.
/// Unlocking waits longer, because it may show the user a password prompt.
struct SecretServiceLimits {
    std::chrono::milliseconds call{5000};
    std::chrono::milliseconds unlock{120000};
};

/// The freedesktop Secret Service on the session D-Bus, through libsecret. Each
/// operation opens its own connection and session. It never starts a bus: without
/// DBUS_SESSION_BUS_ADDRESS (or with an autolaunch address) it fails at once.
std::unique_ptr<SecretBackend> NewSecretService(SecretServiceLimits limits = {});

}  // namespace orvanta::auth
