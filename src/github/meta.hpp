#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "github/client.hpp"
#include "support/error.hpp"

namespace orvanta::github {

/// The web server that belongs to `apiRoot`, as "HOST" or "HOST:PORT" (the port
/// only when the root names one), as git names it to a credential helper:
/// github.com for api.github.com, HOST for an Enterprise root HOST/api/v3/.
/// Empty unless the root is https: only a server reached over verified TLS may be
/// trusted with the token or vouch for host keys.
std::string WebHost(std::string_view apiRoot);

/// The SSH host of that web server: `WebHost` without its port, brackets taken
/// off an IPv6 address. Empty unless the root is https.
std::string SSHHost(std::string_view apiRoot);

/// The web server's address, without a slash at the end, as the token settings
/// page names it: https://github.com for api.github.com, the Enterprise server's
/// own otherwise.
std::string WebBaseURL(std::string_view apiRoot);

/// The SSH host keys that the server publishes in its `meta` answer (`ssh_keys`),
/// each "TYPE BASE64"; empty when the answer has none (some Enterprise Server
/// versions). Entries that are not one key type and one key are left out.
support::Result<std::vector<std::string>> SSHHostKeys(Client& client);

}  // namespace orvanta::github
