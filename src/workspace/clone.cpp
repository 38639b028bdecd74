#include "workspace/clone.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/text.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::workspace {

const support::Error ErrNotPlainName = support::Error::Sentinel("não é um nome de pasta simples");

namespace {

/// True when `name` is one plain folder name: joined below a folder it names an
/// entry of that folder and nothing else. Names and areas come from the API (or
/// inference over it), so "..", "a/../../x" or an absolute path must not steer a
/// clone outside the workspace. A backslash is an ordinary character here.
bool isPlainElement(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

/// True when the user chose the ssh command that git runs (GIT_SSH_COMMAND, GIT_SSH,
/// or core.sshCommand in a configuration that a clone reads); ours must not
/// replace it, since it may carry the key or the options the user needs.
bool userChoseSsh() {
    if (std::getenv("GIT_SSH_COMMAND") != nullptr || std::getenv("GIT_SSH") != nullptr) return true;
    // From "/", so that the configuration of a repository around the current folder,
    // which a clone does not read, is left out.
    auto run = support::RunProcess("git", {"-C", "/", "config", "--get", "core.sshCommand"},
                                   {.newSession = true, .maxOutput = 64 * 1024});
    return run.status.has_value() && !support::TrimSpace(run.output).empty();
}

/// How git runs. Terminal-free: in a session of its own, so that neither git nor
/// ssh can open the terminal, and with their prompts off, so that a clone that
/// needs a password or a host-key answer fails at once with git's own message
/// (credential helpers and askpass programs that the user set up still work).
/// Otherwise git may ask on the terminal, as it would when run by hand.
support::RunOptions gitOptions(const CloneOptions& options) {
    if (!options.noTerminal) return {.sharesTerminal = true};
    support::RunOptions run{.newSession = true};
    run.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    if (!userChoseSsh()) run.env.emplace_back("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
    return run;
}

}  // namespace

support::Error CloneOutcome::Failure() const {
    support::Error cause = err.value_or(support::Error("falha ao clonar"));
    if (!gitRan || output.empty()) return cause;
    return support::Error::Wrapping(output, std::move(cause));
}

CloneOutcome CloneRepo(std::string_view basePath, const areas::Repo& repo,
                       const std::function<void()>& beforeGit, const CloneOptions& options) {
    CloneOutcome outcome;
    auto fail = [&outcome](support::Error e) {
        outcome.status = CloneStatus::Failed;
        outcome.err = std::move(e);
        return outcome;
    };

    if (!isPlainElement(repo.Name)) {
        return fail(support::Error::Wrapping(
            fmt::format("nome de repositório inválido: {} não é um nome de pasta simples",
                        support::Quote(repo.Name)),
            ErrNotPlainName));
    }
    if (!isPlainElement(repo.Area)) {
        return fail(support::Error::Wrapping(
            fmt::format("área inválida: {} não é um nome de pasta simples", support::Quote(repo.Area)),
            ErrNotPlainName));
    }

    std::string dest = ResolveDestPath(basePath, repo.Area, repo.Name);
    // Anything at all at the destination, an earlier partial clone included, is
    // left alone; a failed look is treated as absent and git reports the problem.
    struct stat st {};
    if (::stat(dest.c_str(), &st) == 0) {
        outcome.status = CloneStatus::Skipped;
        return outcome;
    }

    if (auto area = EnsureArea(basePath, repo.Area); !area) return fail(area.error());

    const std::string& address = repo.SSHURL.empty() ? repo.CloneURL : repo.SSHURL;
    support::RunOptions runOptions = gitOptions(options);
    if (beforeGit) beforeGit();
    // "--" ends git's options: an address that starts with "-" stays an address.
    auto run = support::RunProcess("git", {"clone", "--", address, dest}, runOptions);
    outcome.gitRan = true;
    if (run.status) {
        outcome.status = CloneStatus::Cloned;
        return outcome;
    }
    outcome.output = std::string(support::TrimSpace(run.output));
    return fail(run.status.error());
}

}  // namespace orvanta::workspace
