#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cmd/streams.hpp"
#include "github/client.hpp"
#include "support/error.hpp"
#include "ui/wizard.hpp"
#include "workspace/clone.hpp"
#include "workspace/git_credentials.hpp"

namespace orvanta::cmd {

/// The variable that chooses how clones reach GitHub.
inline constexpr std::string_view GitProtocolVariable = "ORVANTA_GIT_PROTOCOL";

/// How clones reach GitHub.
enum class GitProtocol { SSH, HTTPS };

/// ORVANTA_GIT_PROTOCOL: "ssh" (also when unset) or "https". Any other value is an
/// error that names the variable; callers ask before they list or clone anything.
support::Result<GitProtocol> gitProtocol();

/// What the clones of one run are given. Over HTTPS, the server that hands them
/// the token lives as long as this does.
struct CloneAccess {
    workspace::CloneOptions options;
    std::unique_ptr<workspace::CredentialServer> credentials;
};

/// The clone settings for `protocol`. Over HTTPS the stored `token` is offered to
/// git for the API's own web server alone, and only when the API itself is
/// reached over https; elsewhere git gets no password from us.
support::Result<CloneAccess> cloneAccess(GitProtocol protocol, const github::Client& client,
                                         const std::string& token);

/// repos_clone.cpp: the wizard with its clones over `protocol` (`token` for HTTPS),
/// then, after its screen, what the screen could not tell: the host keys added,
/// each failure, a host key on file that GitHub does not publish, and how to give
/// GitHub an SSH key when it accepted none. The wizard's result.
support::Result<ui::WizardResult> runWizardClones(Streams& io, std::shared_ptr<github::Client> client,
                                                  const std::string& org, const std::string& basePath,
                                                  const std::string& login, int jobs, GitProtocol protocol,
                                                  const std::string& token);

/// Runs the internal credential helper that git starts for an HTTPS clone, when
/// `argv` names it: its answer on standard output. Nothing when `argv` is any
/// other command line.
std::optional<int> runCredentialHelper(int argc, char** argv);

}  // namespace orvanta::cmd
