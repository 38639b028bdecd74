#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::workspace {

/// What the user chose in git's configuration or environment, where the clone
/// step's own choices must give way. Read once per run (`ReadGitSettings`) and
/// handed to every clone of the run: a plain value, shared read-only.
struct GitSettings {
    /// GIT_SSH_COMMAND, GIT_SSH or core.sshCommand: ssh runs as the user said.
    bool sshCommand = false;
    /// http.lowSpeedLimit or http.lowSpeedTime, in the configuration or the environment.
    bool lowSpeed = false;
    /// The values of url.<base>.insteadOf: an address that starts with one is
    /// rewritten by git, to a place this step cannot know.
    std::vector<std::string> insteadOf{};

    /// True when git rewrites `address` before it connects.
    bool Rewrites(std::string_view address) const;
};

/// Reads the settings from the environment and from git's global and system
/// configuration (`git config`, run once); a git that cannot be run reads as
/// nothing chosen in the configuration.
GitSettings ReadGitSettings();

}  // namespace orvanta::workspace
