#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orvanta::workspace {

/// How a host stands in a known_hosts file against the keys its server publishes
/// ("TYPE BASE64" each).
struct HostKeyStanding {
    /// ssh's own lookup found a line for the host (hashed lines included).
    bool known = false;
    /// A key on file of a type that the server publishes matches none of the
    /// published keys of that type: an old key the server no longer uses, or one
    /// that was never its own.
    bool stale = false;
};

/// How ssh names `host` in known_hosts: the host alone on port 22, "[HOST]:PORT"
/// on any other port.
std::string KnownHostName(std::string_view host, int port);

/// The user's ~/.ssh/known_hosts, below the home that ssh itself uses (the user
/// database's; HOME for an account without an entry).
std::string UserKnownHostsFile();

/// Looks `name` up in `file` with `ssh-keygen -F`, which reads hashed lines too,
/// and compares what it finds with `published`. A missing file knows no host; an
/// error when ssh-keygen could not answer.
support::Result<HostKeyStanding> CheckKnownHost(const std::string& file, const std::string& name,
                                                const std::vector<std::string>& published);

/// Appends one line "NAME TYPE BASE64" to `file` for each of `published`, unless
/// the file knows `name` by then: the file is locked (flock) while it is looked up
/// and written, so that two runs at once add each key once. Makes the file's
/// folder (0700) and the file (0600) when missing; never rewrites what is there.
/// The number of lines added.
support::Result<int> AddHostKeys(const std::string& file, const std::string& name,
                                 const std::vector<std::string>& published);

}  // namespace orvanta::workspace
