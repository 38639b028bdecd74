#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cmd/clone_jobs.hpp"
#include "cmd/flags.hpp"
#include "cmd/git_protocol.hpp"
#include "cmd/handlers.hpp"
#include "cmd/session.hpp"
#include "github/client.hpp"
#include "support/text.hpp"
#include "ui/clone_model.hpp"
#include "ui/host_keys.hpp"
#include "ui/styles.hpp"
#include "ui/wizard.hpp"
#include "workspace/clone.hpp"
#include "workspace/clone_scheduler.hpp"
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

/// Runs the clones `jobs` at a time, started in list order, while the lines come
/// out exactly as one after the other would print them: a repository's
/// "Clonando" line once it is its turn and its git has started, its outcome once
/// its clone has ended. git runs without the terminal: several clones asking
/// there at once (host keys, passwords) would stack their questions on one screen.
void cloneSideBySide(Streams& io, const std::string& basePath, const std::vector<areas::Repo>& repos,
                     int jobs, const workspace::CloneOptions& options, CloneTally& tally) {
    struct Entry {
        bool started = false;  // its git is about to run
        bool ended = false;
        workspace::CloneOutcome outcome;
    };
    std::vector<Entry> entries(repos.size());
    std::vector<std::string> destinations;
    destinations.reserve(repos.size());
    for (const auto& repo : repos)
        destinations.push_back(workspace::ResolveDestPath(basePath, repo.Area, repo.Name));
    workspace::CloneScheduler scheduler(std::move(destinations), jobs);
    std::mutex mu;
    std::condition_variable changed;
    auto worker = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mu);
                std::optional<std::size_t> next;
                changed.wait(lock, [&] { return (next = scheduler.Next()) || scheduler.AllStarted(); });
                if (!next) return;
                i = *next;
            }
            auto outcome = workspace::CloneRepo(
                basePath, repos[i],
                [&] {
                    std::lock_guard lock(mu);
                    entries[i].started = true;
                    changed.notify_all();
                },
                options);
            std::lock_guard lock(mu);
            entries[i].outcome = std::move(outcome);
            entries[i].ended = true;
            scheduler.Done(i);
            changed.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    for (int j = 0; j < jobs && static_cast<std::size_t>(j) < repos.size(); ++j) workers.emplace_back(worker);

    for (std::size_t i = 0; i < repos.size(); ++i) {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return entries[i].started || entries[i].ended; });
        if (entries[i].started) {
            lock.unlock();
            announceClone(io, repos[i]);
            lock.lock();
            changed.wait(lock, [&] { return entries[i].ended; });
        }
        const workspace::CloneOutcome outcome = std::move(entries[i].outcome);
        lock.unlock();
        printOutcome(io, repos[i], outcome, tally);
    }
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
    if (jobs > 1) {
        workspace::CloneOptions options = run.options;
        options.noTerminal = true;
        cloneSideBySide(io, basePath, repos, jobs, options, tally);
    } else {
        for (const auto& repo : repos) {
            auto outcome = workspace::CloneRepo(
                basePath, repo, [&] { announceClone(io, repo); }, run.options);
            printOutcome(io, repo, outcome, tally);
        }
    }

    fmt::print(io.out, "\n{}\n", ui::StyleBold("Resumo:"));
    fmt::print(io.out, "  {} {} clonado(s)\n", ui::StyleSuccess("✓"), tally.cloned);
    fmt::print(io.out, "  {} {} pulado(s)\n", ui::StyleMuted("="), tally.skipped);
    if (tally.failed > 0) fmt::print(io.out, "  {} {} com erro\n", ui::StyleError("✗"), tally.failed);
    printAfterRun(io, run, tally.refusedKey);
}

/// Straight from the organisation's repository list: those of the `--area` given
/// (else all), then the ones picked in the selector, or every one with `--all`.
Result<void> cloneDirect(Streams& io, github::Client& client, const CloneOptions& opts,
                         const std::string& basePath, int jobs, const CloneRun& run) {
    const std::string& org = opts.org;
    fmt::print(io.out, "\n{}\n\n", ui::StyleTitle(" Orvanta — Clonar Repositórios "));
    fmt::print(io.out, "Carregando repositórios da org {}...\n", ui::StyleBold(org));
    io.out.flush();

    auto listed = client.ListOrgRepos(org);
    if (!listed) return Fail(support::Wrap("erro ao listar repos: ", listed.error()));
    std::vector<areas::Repo> repos = std::move(*listed);

    const std::string& area = opts.area;
    if (!area.empty()) {
        if (!areas::IsValidArea(area, areas::CaseRule::Exact))
            return Fail(
                support::Errorf("área inválida {} — válidas: {}", support::Quote(area), validAreas()));
        std::erase_if(repos, [&](const areas::Repo& r) { return r.Area != area; });
    }
    if (repos.empty()) {
        fmt::print(io.out, "{}\n", ui::StyleWarning("Nenhum repositório encontrado."));
        return {};
    }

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
