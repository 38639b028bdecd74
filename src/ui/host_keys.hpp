#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "areas/areas.hpp"
#include "github/client.hpp"

namespace orvanta::ui {

/// Where an SSH clone address points: its host (lower case) and port.
struct SSHAddress {
    std::string host;
    int port = 22;
};

/// The host and port of an SSH clone address ("ssh://[user@]host[:port]/path" or
/// git's short "[user@]host:path"); nothing for any other kind of address.
std::optional<SSHAddress> ParseSSHAddress(std::string_view address);

/// Makes ssh know the host keys of the API's own SSH server before the first SSH
/// clone of a run reaches it, as GitHub's documentation tells users to do by hand:
/// when ssh's own lookup does not know the host, the keys that the API publishes
/// in `meta` (over verified TLS) are added to ~/.ssh/known_hosts. Nothing is done
/// for an API that is not https, a clone address of another host, a user who chose
/// their own ssh command, or an API that publishes no keys; a key on file that the
/// API does not publish is never replaced, only told. Safe to call from several
/// clone threads: the first one of a host and port does the work while the others
/// wait for it. The client is used only here while the clones run.
class HostKeyStep {
public:
    /// `userSSHCommand`: the user chose the ssh command that git runs (the run's
    /// git settings say so); their command may use other files or hosts.
    HostKeyStep(std::shared_ptr<github::Client> client, bool userSSHCommand);

    /// Before `repo` is cloned over SSH.
    void Prepare(const areas::Repo& repo);

    /// What the run did, for after it: the line naming the host and the file when
    /// keys were added, and the block that explains a key on file that the API
    /// does not publish. Empty when there is nothing to say.
    std::string AddedText() const;
    std::string StaleText() const;

private:
    std::shared_ptr<github::Client> client_;
    bool userSSHCommand_ = false;
    mutable std::mutex mu_;
    bool looked_ = false;  // the settings below were read
    std::string sshHost_;  // empty: nothing to do in this run
    std::string file_;
    std::set<int> ports_;
    std::optional<std::vector<std::string>> published_;
    std::vector<std::string> added_, stale_;
};

/// True when git's words say that the SSH server accepted no key of this machine.
bool RefusedSSHKey(std::string_view gitOutput);

/// The block that tells a user whose SSH key the server refused how to make one,
/// where to register it (the web server of `apiRoot`) and how to clone over HTTPS
/// instead.
std::string MissingKeyHint(std::string_view apiRoot);

}  // namespace orvanta::ui
