#pragma once

#include <string>
#include <string_view>

#include "cmd/streams.hpp"
#include "github/client.hpp"

namespace orvanta::cmd {

/// The stored token for a command that talks to GitHub; without one, the store's
/// message followed by the command to run, before anything is printed.
support::Result<std::string> requireToken();

/// The environment variable that turns the request trace on, and its value for it.
inline constexpr const char* DebugVariable = "ORVANTA_DEBUG";
inline constexpr std::string_view DebugAPIValue = "api";

/// The client's configuration from the environment, read once here and handed
/// down: the API root (`github::APIRootVariable`), the authorities to trust
/// (`github::CAFileVariable`, `github::CADirVariable`), and the request trace on
/// standard error when `DebugVariable` is `DebugAPIValue`.
github::ClientOptions clientConfig();

/// The API root that `clientConfig` names: GITHUB_API_URL when set, else
/// `github::DefaultAPIRoot`.
std::string configuredAPIRoot();

/// A client for `token`, configured by `clientConfig`.
github::Client newClient(std::string_view token);

/// A client for the stored token, once the report's title is on screen: a query
/// that fails afterwards still shows which report it belonged to.
support::Result<github::Client> startGitHubReport(Streams& io, std::string_view title);

}  // namespace orvanta::cmd
