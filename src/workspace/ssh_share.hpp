#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_registry.hpp"

namespace orvanta::workspace {

/// Where git connects for an SSH clone address: the destination exactly as git
/// hands it to ssh ("user@host" or "host") and the port, when the address names one.
struct SshTarget {
    std::string destination;
    std::string port;  // empty: ssh's own choice

    bool operator==(const SshTarget&) const = default;
};

/// The parts of an SSH clone address, as written: "ssh://", "git+ssh://" and
/// "ssh+git://" addresses, and the scp-like "[user@]host:path" (a colon before any
/// slash). `login` is the user with its "@" ("git@"), or empty; `host` is without
/// the brackets of "[::1]", which `bracketed` tells; `port` is the text after the
/// host's colon, empty when none (not checked: each reader has its own rule). None
/// for any other address.
struct SshAddress {
    std::string login;
    std::string host;
    std::string port;
    bool bracketed = false;
};
std::optional<SshAddress> ReadSshAddress(std::string_view address);

/// The SSH destination of a clone address, read as git reads it: "ssh://",
/// "git+ssh://" and "ssh+git://" addresses, and the scp-like "[user@]host:path".
/// None for any other address, and for forms this reading does not follow (a
/// bracketed host, a port that is no number, a host git would refuse): those clones
/// are left to connect on their own.
std::optional<SshTarget> ParseSshAddress(std::string_view address);

/// How long a shared connection stays up after its last clone has ended. It ends
/// with the run anyway (`SshShare::Close`); this bounds how long it outlives a run
/// that could not end it (one killed outright) or a gap between two clones.
inline constexpr int SshShareIdleSeconds = 3;

/// One SSH connection per host for the clones of one run, through ssh's own
/// connection sharing: the first clone's ssh becomes the master of a control
/// socket, the later ones send their sessions through it, so that only the first
/// pays the handshake (and asks, on a terminal, for a host key or a passphrase).
/// The sockets live in a private folder (0700) that the share makes on first need
/// and removes when it closes. A host whose ssh configuration shares connections
/// of its own is left alone, as is an address that is not an SSH one.
///
/// Made once per run by the command and shared by every clone thread; `Close`
/// (or the destructor) ends the masters. If ssh cannot share (a socket it cannot
/// make, a server that refuses a second session), each clone connects on its own.
class SshShare {
public:
    /// `parents`: the folders, in order of preference, in which the private folder
    /// may be made (the user's runtime folder, then /tmp); the first one whose
    /// socket paths fit a Unix socket's address is taken.
    explicit SshShare(std::vector<std::string> parents);
    ~SshShare();
    SshShare(const SshShare&) = delete;
    SshShare& operator=(const SshShare&) = delete;

    /// One clone's part in the share, from `Enter` until its git has ended.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        /// ssh's options that share the connection, for GIT_SSH_COMMAND; empty
        /// when this clone connects on its own.
        const std::string& Options() const { return options_; }

    private:
        friend class SshShare;
        SshShare* opener_ = nullptr;  // set for the first clone of its host
        std::string key_;
        std::string options_;
    };

    /// Before a clone from `address` runs git. The first clone of a host goes at
    /// once and its ssh becomes the master; a clone of the same host that comes
    /// meanwhile waits until the master's socket is there, the first clone has
    /// ended, `FirstConnectWait` has passed, or its work has been given up, so that
    /// clones started side by side do not each open a connection.
    Lease Enter(std::string_view address);

    /// Ends every shared connection (ssh -O exit) and removes the private folder;
    /// clones entered afterwards connect on their own. Called again, does nothing.
    void Close();

    /// The private folder, empty until one was made; for tests.
    std::string Folder() const;

    /// The longest a clone waits for the first one of its host to connect.
    static constexpr std::chrono::seconds FirstConnectWait{10};

private:
    enum class State { Probing, Off, Opening, Open };
    struct Host {
        State state = State::Probing;
        std::string socket;
        std::chrono::steady_clock::time_point since{};
        // The master, once its socket is up: it went to a session of its own, so
        // only this makes a signal that ends the run end it too.
        std::unique_ptr<support::EndsWithRun> master;
    };

    bool makeFolder();  // with mu_ held
    void opened(const std::string& key);

    std::vector<std::string> parents_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::map<std::string, Host> hosts_;
    std::string dir_;
    bool folderFailed_ = false;
    bool closed_ = false;
};

}  // namespace orvanta::workspace
