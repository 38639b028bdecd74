#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "daemon.hpp"

namespace orvanta::testkit {

class TempHome;

/// OpenSSH's sshd from its Debian package, serving bare repositories through
/// git-shell to the account "git", with a host key and a client key of its own.
/// Everything lives in its folder: the configuration (`-f`), the keys, the
/// authorised keys; it runs in the foreground (`-D -e`), without PAM and without
/// the check of folder modes. The account "git" (the test's own user id, with
/// git-shell as its shell) exists only for sshd and its clients, through
/// nss_wrapper (libnss-wrapper): ssh and sshd read the account's home from the user
/// database, never from HOME.
class Sshd {
public:
    /// Starts it on a free port and waits until it listens; throws `ServerError`.
    /// `extraConfig`: lines added to its configuration (MaxSessions, ...).
    explicit Sshd(std::filesystem::path dir, const std::string& extraConfig = "");

    int Port() const { return port_; }
    /// "ssh://git@127.0.0.1:PORT" followed by the absolute `path` of a bare repository.
    std::string URL(const std::filesystem::path& path) const;
    /// The server's host key as a line of known_hosts.
    const std::string& KnownHostsLine() const { return knownHosts_; }
    /// What it logs (LogLevel VERBOSE): one "Accepted publickey" line per connection.
    std::filesystem::path LogPath() const { return dir_ / "sshd.log"; }

    /// `ConfigureSshClient` with this server's client key; `knownHosts` is, for
    /// example, `KnownHostsLine()`, or nothing.
    void ConfigureClient(TempHome& home, const std::string& knownHosts) const;

private:
    std::filesystem::path dir_;
    std::string knownHosts_;
    int port_ = 0;
    std::unique_ptr<Daemon> daemon_;
};

/// The nss_wrapper library to preload; throws `ServerError` when it is missing.
std::string NssWrapperLibrary();

/// Makes `home` the home of an ssh client: ~/.ssh/config with `identity` as its
/// only key (none when empty), ~/.ssh/known_hosts holding `knownHosts`, and, first
/// on PATH, an `ssh` (and an `ssh-keygen`) that runs the real one with a user database entry whose home
/// is `home` (ssh reads its folder from there, never from HOME, and refuses to run
/// for a user id without an entry, such as the one `CliAsStranger` runs as).
/// Throws `ServerError`.
void ConfigureSshClient(TempHome& home, const std::filesystem::path& identity, const std::string& knownHosts);

}  // namespace orvanta::testkit
