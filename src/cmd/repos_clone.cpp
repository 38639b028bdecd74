#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cmd/clone_jobs.hpp"
#include "cmd/flags.hpp"
#include "cmd/git_protocol.hpp"
#include "cmd/handlers.hpp"
#include "cmd/repos_listing.hpp"
#include "cmd/session.hpp"
#include "github/client.hpp"
#include "support/text.hpp"
#include "ui/clone_model.hpp"
#include "ui/host_keys.hpp"
#include "ui/styles.hpp"
#include "ui/wizard.hpp"
#include "workspace/clone.hpp"
#include "workspace/clone_runner.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::cmd {

using support::Fail;
using support::Result;

namespace {

/// How this run's clones reach GitHub, and what they say about it afterwards.
struct CloneRun {
    workspace::CloneOptions options;
    /// HTTPS only: hands the token to git until the run ends.
    std::unique_ptr<workspace::CredentialServer> credentials;
    /// SSH only: makes the API's host keys known before the first clone.
    std::shared_ptr<ui::HostKeyStep> hostKeys;
    std::string apiRoot;
    /// git's settings and the SSH connections, shared by the run's clones until it ends.
    std::unique_ptr<CloneSharing> sharing;
};

Result<CloneRun> newCloneRun(GitProtocol protocol, const std::shared_ptr<github::Client>& client,
                             const std::string& token) {
    auto access = cloneAccess(protocol, *client, token);
    if (!access) return Fail(access.error());
    CloneRun run{std::move(access->options), std::move(access->credentials), nullptr, client->APIRoot(),
                 std::make_unique<CloneSharing>()};
    run.options.git = run.sharing->Options().git;
    run.options.ssh = run.sharing->Options().ssh;
    if (protocol == GitProtocol::SSH)
        run.hostKeys = std::make_shared<ui::HostKeyStep>(client, run.options.git->sshCommand);
    return run;
}

/// After a run: a host key on file that GitHub does not publish, then, when the
/// server accepted no SSH key, how to give it one.
void printAfterRun(Streams& io, const CloneRun& run, bool refusedKey) {
    if (run.hostKeys) fmt::print(io.out, "{}", run.hostKeys->StaleText());
    if (refusedKey) fmt::print(io.out, "{}", ui::MissingKeyHint(run.apiRoot));
    io.out.flush();
}

}  // namespace

Result<ui::WizardResult> runWizardClones(Streams& io, std::shared_ptr<github::Client> client,
                                         const std::string& org, const std::string& basePath,
                                         const std::string& login, int jobs, GitProtocol protocol,
                                         const std::string& token) {
    auto run = newCloneRun(protocol, client, token);
    if (!run) return Fail(run.error());
    auto clones = std::make_shared<ui::WizardClones>(ui::WizardClones{run->options, run->hostKeys});
    auto result = ui::RunWizard(std::move(client), org, basePath, login, jobs, std::move(clones));
    if (!result) return Fail(result.error());
    if (run->hostKeys) fmt::print(io.out, "{}", run->hostKeys->AddedText());
    // The reasons left with the screen: they are told here, as direct mode tells them.
    bool refusedKey = false;
    for (const auto& failed : result->Failures) {
        printCloneFailure(io, failed.Name, failed.Reason);
        refusedKey = refusedKey || ui::RefusedSSHKey(failed.Reason);
    }
    printAfterRun(io, *run, refusedKey);
    return result;
}

namespace {

/// The team wizard: picks a team, then its repositories, and clones them. Its
/// summary screen has told the outcome; only an empty run is worth a line here.
Result<void> cloneWithWizard(Streams& io, std::shared_ptr<github::Client> client, const std::string& org,
                             const std::string& basePath, int jobs, GitProtocol protocol,
                             const std::string& token) {
    // Asked only for the login that the welcome screen greets.
    auto info = client->CheckToken();
    if (!info) return Fail(support::Wrap("erro ao verificar token: ", info.error()));
    auto result = runWizardClones(io, std::move(client), org, basePath, info->Login, jobs, protocol, token);
    if (!result) return Fail(result.error());
    if (result->Canceled)
        fmt::print(io.out, "{}\n", ui::StyleMuted("Operação cancelada."));
    else if (result->Empty())
        fmt::print(io.out, "{}\n", ui::StyleMuted("Nenhum repositório selecionado."));
    return {};
}

std::string validAreas() {
    std::string out;
    for (auto area : github::AllAreas) {
        if (!out.empty()) out += ", ";
        out += area;
    }
    return out;
}

/// How many clones ended each way, for the summary.
struct CloneTally {
    int cloned = 0, skipped = 0, failed = 0;
    bool refusedKey = false;  // an SSH server accepted no key of this machine
};

void announceClone(Streams& io, const areas::Repo& repo) {
    fmt::print(io.out, "  Clonando {}...", ui::StyleBold(repo.Name));
    // git may take a while: show what it is working on before it starts.
    io.out.flush();
}

/// Another program's text as muted detail lines, each indented by four blanks
/// after the first (which the caller indents).
std::string detailLines(std::string_view text) {
    const std::string lines = support::DisplayLines(text);
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t nl = lines.find('\n', start);
        if (start > 0) out += "\n    ";
        out += ui::StyleMuted(lines.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

/// After a "Clonando" line: the failure mark, then the reason as muted detail lines.
void printFailedMark(Streams& io, std::string_view reason) {
    fmt::print(io.out, " {}\n    {}\n", ui::StyleError("✗"), detailLines(reason));
}

void printOutcome(Streams& io, const areas::Repo& repo, const workspace::CloneOutcome& outcome,
                  CloneTally& tally) {
    switch (outcome.status) {
        case workspace::CloneStatus::Skipped:
            // Found taken only once git had cloned it (made by hand meanwhile): the
            // "Clonando" line is ended first.
            if (outcome.gitRan) fmt::print(io.out, "\n");
            fmt::print(io.out, "  {} {} {}\n", ui::StyleMuted("="), repo.Name,
                       ui::StyleMuted("(já clonado)"));
            ++tally.skipped;
            break;
        case workspace::CloneStatus::Cloned:
            fmt::print(io.out, " {}\n", ui::StyleSuccess("✓"));
            ++tally.cloned;
            break;
        case workspace::CloneStatus::Failed: {
            const support::Error err = outcome.err.value_or(support::Error("falha ao clonar"));
            if (outcome.afterGit) {
                // git did its part; what failed was ours, and says why.
                printFailedMark(io, err.Message());
            } else if (outcome.gitRan) {
                // git's own words alone, even when it said nothing: each line a
                // detail line, with nothing in it that could drive the terminal.
                printFailedMark(io, outcome.output);
                tally.refusedKey = tally.refusedKey || ui::RefusedSSHKey(outcome.output);
            } else if (support::Is(err, workspace::ErrNotPlainName)) {
                // Refused before git: the refusal is the reason, in the place of git's words.
                announceClone(io, repo);
                printFailedMark(io, err.Message());
            } else {
                fmt::print(io.out, "  {} {}: {}\n", ui::StyleError("✗"), repo.Name, err.Message());
            }
            ++tally.failed;
            break;
        }
    }
    io.out.flush();
}

/// Clones `repos`, `jobs` at a time, a line each, then the summary. A failed
/// repository is shown and counted; it never stops the others.
void cloneEach(Streams& io, const std::string& basePath, const std::vector<areas::Repo>& repos, int jobs,
               const CloneRun& run) {
    if (run.hostKeys) {
        // Before any clone asks ssh about the host.
        for (const auto& repo : repos) run.hostKeys->Prepare(repo);
        fmt::print(io.out, "{}", run.hostKeys->AddedText());
    }
    fmt::print(io.out, "\nClonando {} repositório(s)...\n\n", repos.size());
    CloneTally tally;
    workspace::CloneOptions options = run.options;
    // Side by side, git runs without the terminal: several clones asking there at
    // once (host keys, passwords) would stack their questions on one screen. One
    // after the other, git shares it, below its "Clonando" line.
    if (jobs > 1) options.noTerminal = true;
    std::vector<std::string> destinations;
    destinations.reserve(repos.size());
    for (const auto& repo : repos)
        destinations.push_back(workspace::ResolveDestPath(basePath, repo.Area, repo.Name));
    // The lines come out exactly as one clone after the other would print them,
    // whatever order the clones really end in.
    workspace::CloneRunner(std::move(destinations), jobs)
        .Run(
            [&](std::size_t i, const std::function<void()>& started) {
                return workspace::CloneRepo(basePath, repos[i], started, options);
            },
            [&](const workspace::CloneEvent& event) {
                const areas::Repo& repo = repos[event.index];
                if (event.kind == workspace::CloneEvent::Kind::Started)
                    announceClone(io, repo);
                else
                    printOutcome(io, repo, event.outcome, tally);
            });

    fmt::print(io.out, "\n{}\n", ui::StyleBold("Resumo:"));
    fmt::print(io.out, "  {} {} clonado(s)\n", ui::StyleSuccess("✓"), tally.cloned);
    fmt::print(io.out, "  {} {} pulado(s)\n", ui::StyleMuted("="), tally.skipped);
    if (tally.failed > 0) fmt::print(io.out, "  {} {} com erro\n", ui::StyleError("✗"), tally.failed);
    printAfterRun(io, run, tally.refusedKey);
}

/// Straight from the organisation's repository list: those of the `--area` given
/// (else all), then the ones picked in the selector, or every one with `--all`.
Result<void> cloneDirect(Streams& io, github::RepoSource& source, const CloneOptions& opts,
                         const std::string& basePath, int jobs, const CloneRun& run) {
    auto listed = listToClone(io, source, opts);
    if (!listed) return Fail(listed.error());
    std::vector<areas::Repo> repos = std::move(*listed);
    if (repos.empty()) return {};

    if (!opts.cloneAll) {
        // The selector draws straight onto the terminal: what is buffered goes first.
        io.out.flush();
        auto picked = ui::RunCloneSelector(github::CategorizeRepos(std::move(repos)));
        if (!picked) {
            if (support::Is(picked.error(), ui::ErrCanceled)) {
                fmt::print(io.out, "{}\n", ui::StyleMuted("Operação cancelada."));
                return {};
            }
            return Fail(picked.error());
        }
        repos = std::move(*picked);
    }
    if (repos.empty()) {
        fmt::print(io.out, "{}\n", ui::StyleMuted("Nenhum repositório selecionado."));
        return {};
    }

    cloneEach(io, basePath, repos, jobs, run);
    return {};
}

}  // namespace

Result<std::vector<areas::Repo>> listToClone(Streams& io, github::RepoSource& source,
                                             const CloneOptions& opts) {
    const std::string& org = opts.org;
    fmt::print(io.out, "\n{}\n\n", ui::StyleTitle(" Orvanta — Clonar Repositórios "));
    fmt::print(io.out, "Carregando repositórios da org {}...\n", ui::StyleBold(org));
    io.out.flush();

    auto listed = source.ListOrgRepos(org);
    if (!listed) return Fail(support::Wrap("erro ao listar repos: ", listed.error()));
    std::vector<areas::Repo> repos = std::move(*listed);

    const std::string& area = opts.area;
    if (!area.empty()) {
        if (!areas::IsValidArea(area, areas::CaseRule::Exact))
            return Fail(
                support::Errorf("área inválida {} — válidas: {}", support::Quote(area), validAreas()));
        std::erase_if(repos, [&](const areas::Repo& r) { return r.Area != area; });
    }
    if (repos.empty()) fmt::print(io.out, "{}\n", ui::StyleWarning("Nenhum repositório encontrado."));
    return repos;
}

void printCloneFailure(Streams& io, std::string_view name, std::string_view reason) {
    fmt::print(io.out, "  Clonando {}...", ui::StyleBold(name));
    printFailedMark(io, reason);
    io.out.flush();
}

Result<void> runReposClone(Streams& io, const CloneOptions& opts) {
    auto token = requireToken();
    if (!token) return Fail(token.error());
    const std::string basePath = workspace::DefaultBasePath();
    const std::string org = opts.org;
    // Refused before anything is listed or cloned.
    auto jobs = cloneJobs();
    if (!jobs) return Fail(jobs.error());
    auto protocol = gitProtocol();
    if (!protocol) return Fail(protocol.error());
    // Shared: a query of the wizard may outlast its run (see ui::WizardModel).
    auto client = std::make_shared<github::Client>(newClient(*token));

    if (opts.area.empty() && !opts.cloneAll)
        return cloneWithWizard(io, std::move(client), org, basePath, *jobs, *protocol, *token);
    // Lives until the last clone of the run has ended.
    auto run = newCloneRun(*protocol, client, *token);
    if (!run) return Fail(run.error());
    return cloneDirect(io, *client, opts, basePath, *jobs, *run);
}

}  // namespace orvanta::cmd
