#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "areas/areas.hpp"
#include "support/error.hpp"
#include "workspace/git_settings.hpp"
#include "workspace/ssh_share.hpp"

namespace orvanta::workspace {

/// How one clone step ended.
enum class CloneStatus {
    Skipped,  // something already sat at the destination; nothing was run
    Failed,   // refused before git ran, or git could not start or failed
    Cloned,   // git ended with status 0
};

/// The outcome of one clone step, a plain value the caller prints or turns into a
/// message. A failure before git ran (a name that is no plain folder name, the area
/// folder) carries only `err`; a failed git run carries git's output as well.
struct CloneOutcome {
    CloneStatus status = CloneStatus::Cloned;
    /// Failed only: why. For a git run, the process failure ("exit status 128",
    /// git not found).
    std::optional<support::Error> err;
    /// Whether git was started (or tried to be); false for a skip and for a
    /// failure before it.
    bool gitRan = false;
    /// Failed git run only: git's standard output and error together, trimmed, as
    /// git wrote them (control characters included), naming the destination; only
    /// the last `GitOutputLimit` bytes, after a mark, when git said more.
    std::string output;
    /// Failed only: git succeeded, and `err` is the step's own reason (the clone could
    /// not be moved into place), which the caller shows in the place of git's words.
    bool afterGit = false;

    /// The failure as one error for the wizard: git's trimmed output when there is
    /// some (the process failure kept inside), else `err` itself.
    /// Only meaningful when `status` is `CloneStatus::Failed`.
    support::Error Failure() const;
};

/// The most of git's output that a clone keeps (its end, where git says why it
/// failed); a longer output is cut at the start, with a mark saying so.
inline constexpr std::size_t GitOutputLimit = std::size_t{64} * 1024;

/// Wrapped inside the failure of a repository refused before git ran because its
/// name or area is not one plain folder name (test with `support::Is`).
extern const support::Error ErrNotPlainName;

/// How the clone step runs git.
struct CloneOptions {
    /// Run git without a controlling terminal and with its prompts turned off, so
    /// that a clone that needs a password or a host-key answer fails at once with
    /// git's own message instead of reading the terminal (a full-screen program
    /// owns it): git runs in a session of its own with GIT_TERMINAL_PROMPT=0, and
    /// ssh in batch mode, with a connect timeout and keep-alive probes, unless the
    /// user chose the ssh command through GIT_SSH_COMMAND, GIT_SSH or
    /// core.sshCommand. Without it git may ask on the terminal, as when run by hand.
    bool noTerminal = false;
    /// Clone the HTTPS address even where an SSH one is known, with git's prompts
    /// off: a refused or missing password fails at once.
    bool https = false;
    /// Settings for git on top of the user's (name, value), in order, passed through
    /// its environment: the credential helper of an HTTPS run.
    std::vector<std::pair<std::string, std::string>> gitConfig{};
    /// Moves the finished clone `from` to `to` unless an entry is there; 0 or an errno
    /// value. Unset: renameat2 with RENAME_NOREPLACE. Tests put here the answer of a
    /// file system that refuses the flag.
    std::function<int(const std::string& from, const std::string& to)> moveNoReplace{};
    /// git's settings, read once for the run's clones; none: read for this clone.
    std::shared_ptr<const GitSettings> git{};
    /// The run's shared SSH connections; none: each clone connects on its own. Left
    /// out when the user chose the ssh command or git rewrites the address.
    std::shared_ptr<SshShare> ssh{};
};

/// Brings one repository into base/orvanta/<area>/<name>: skips it when the
/// destination exists, fails without git when an entry is there that cannot be
/// examined (a broken symbolic link), makes the area folder, then runs `git clone -- ADDRESS`
/// with the SSH address, else the HTTPS one, into a hidden sibling of the
/// destination that is renamed into place once git has succeeded. A lock per
/// destination, shared by every run on the machine, keeps two runs from cloning
/// one repository at once: the later one waits, then skips it. HTTPS transfers
/// that stall end after a minute unless the user set git's own low-speed limit.
/// `beforeGit`, when given, runs just before git starts (the direct clone mode
/// prints its progress there). Prints nothing; never throws.
CloneOutcome CloneRepo(std::string_view basePath, const areas::Repo& repo,
                       const std::function<void()>& beforeGit = {}, const CloneOptions& options = {});

}  // namespace orvanta::workspace
