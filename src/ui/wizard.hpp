#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "areas/areas.hpp"
#include "github/source.hpp"
#include "github/teams.hpp"
#include "support/error.hpp"
#include "tui/cmd.hpp"
#include "tui/key.hpp"
#include "tui/list.hpp"
#include "tui/spinner.hpp"
#include "tui/terminal.hpp"
#include "ui/host_keys.hpp"
#include "ui/loading_note.hpp"
#include "workspace/clone.hpp"

namespace orvanta::ui {

/// A repository whose clone failed, and why (git's words, made safe to show).
struct CloneFailure {
    std::string Name;
    std::string Reason;

    bool operator==(const CloneFailure&) const = default;
};

/// How the wizard's clones run, chosen by its caller for the whole run: git's
/// settings (HTTPS and its credential helper) and the host-key step that goes
/// before each SSH clone. The wizard always adds `noTerminal`.
struct WizardClones {
    workspace::CloneOptions options{};
    std::shared_ptr<HostKeyStep> hostKeys{};
};

/// The counts of one wizard run. Three zeros: the user left before cloning or
/// selected nothing.
struct WizardResult {
    int Cloned = 0;
    int Skipped = 0;
    int Failed = 0;
    /// The failed clones in queue order; one per `Failed`.
    std::vector<CloneFailure> Failures{};
    /// Left with ctrl+c while a query or the clones ran; the counts are those of the
    /// clones that had ended.
    bool Canceled = false;

    /// True when the user left before cloning or selected nothing.
    bool Empty() const { return Cloned == 0 && Skipped == 0 && Failed == 0; }

    bool operator==(const WizardResult&) const = default;
};

/// Where the wizard stands; each state has its own screen.
enum wizardState : int {
    stateWelcome = 0,
    stateLoadingTeams = 1,
    stateTeamSelect = 2,
    stateLoadingRepos = 3,
    stateRepoSelect = 4,
    stateCloning = 5,
    stateDone = 6,
    stateError = 7,
};

/// Where one entry of the wizard's clone queue stands (the clone step's own outcome
/// is workspace::CloneStatus).
enum queueStatus : int {
    queueStatusPending = 0,
    queueStatusCloning = 1,
    queueStatusCloned = 2,
    queueStatusSkipped = 3,
    queueStatusFailed = 4,
};

/// One row of the repository list.
struct repoEntry {
    areas::Repo repo;
    bool selected = false;
};

/// Where one repository of the clone queue stands; the repository itself is in
/// `WizardModel::cloneRepos`, at the same place.
struct cloneEntry {
    queueStatus status = queueStatusPending;
    std::string errMsg{};  // the failure's text, for queueStatusFailed
};

/// The team load succeeded.
struct teamsLoadedMsg {
    std::vector<github::Team> teams;
};

/// The repository load succeeded.
struct reposLoadedMsg {
    std::vector<areas::Repo> repos;
};

/// Clone `index` of the queue is under way.
struct cloneStartedMsg {
    std::size_t index = 0;
};

/// Clone `index` of the queue, of `repo`, ended: skipped, failed (`err`) or cloned
/// (neither).
struct cloneResultMsg {
    std::size_t index = 0;
    bool skipped = false;
    std::optional<support::Error> err{};
    areas::Repo repo{};
};

/// The clones' command has returned: every clone it started has been told.
struct clonesOverMsg {};

/// The setup wizard's state: welcome, a team, its repositories, the clones, the
/// summary. A plain value that the full-screen loop copies on every update, ten
/// times a second while the spinner turns, so the lists sit behind shared pointers
/// to const and an update that changes one copies it first; the clone queue's
/// repositories never change once it starts, and a clone's news copies only the
/// small status entries. The teams and repositories come from a
/// `github::RepoSource` (the program's client; a source in memory in tests), shared
/// with every query command; when the run ends, `RunWizard` cancels it, so a query
/// still waiting for its answer returns at once and its worker is joined before
/// `RunWizard` returns.
///
/// The whole queue is one command (`startCloning`): a workspace::CloneRunner with
/// `cloneJobs` threads, under the command's worker, telling each clone's start and
/// end as they happen by its place in the queue. Which clone starts when is the
/// runner's business; the model only shows what it hears. On ctrl+c the run's end
/// stops the clones' git (the runner's threads belong to the worker's ChildOwner),
/// the runner starts nothing more, and the counts are those of the ended clones.
struct WizardModel {
    /// A failed load arrives as its support::Error; a command that threw, as
    /// tui::CommandFailure. Both end on the error screen.
    using Msg =
        std::variant<tui::KeyMsg, tui::WindowSizeMsg, tui::SpinnerTickMsg, teamsLoadedMsg, reposLoadedMsg,
                     cloneStartedMsg, cloneResultMsg, clonesOverMsg, support::Error, tui::CommandFailure>;

    wizardState state = stateWelcome;
    std::shared_ptr<github::RepoSource> source;
    std::string org;
    std::string basePath;
    std::string login;
    std::string errMsg;
    int termHeight = 0;  // 0 until the first size report
    std::shared_ptr<const std::vector<github::Team>> teams;
    int teamCursor = 0;
    int teamScrollOffset = 0;
    std::shared_ptr<const std::vector<repoEntry>> repos;
    int repoCursor = 0;
    int repoScrollOffset = 0;
    std::shared_ptr<const std::vector<areas::Repo>> cloneRepos;  // the clone queue, in order
    std::shared_ptr<const std::vector<cloneEntry>> cloneList;    // where each of cloneRepos stands
    int cloneJobs = 1;                                           // clones run at once; below 1 counts as 1
    std::shared_ptr<const WizardClones> cloneSetup;              // unset: SSH, nothing before each clone
    tui::Spinner cloneSpinner;
    int cloneDone = 0;  // finished entries, whatever their outcome
    /// Shown on the loading line in place of its text while a query waits out a
    /// rate limit; the spinner's ticks redraw it.
    std::shared_ptr<LoadingNote> loadingNote;
    WizardResult result;

    tui::Cmd<Msg> Init() const { return {}; }
    tui::Step<WizardModel, Msg> Update(const Msg& msg) const;
    std::string View() const;

    /// The lists, empty when not loaded yet.
    const std::vector<github::Team>& teamList() const;
    const std::vector<repoEntry>& repoList() const;
    const std::vector<areas::Repo>& cloneRepoList() const;
    const std::vector<cloneEntry>& cloneQueue() const;

    /// List rows that fit on the terminal.
    int teamViewport() const;
    int repoViewport() const;
    /// Bring the window back over the cursor; only right after a cursor move.
    void adjustTeamScroll();
    void adjustRepoScroll();
    /// What the team list's window counts: a team with a description takes two
    /// lines of the viewport, so the highlighted team stays on screen.
    tui::ListRules teamRules() const;
    tui::ListWindow teamWindow() const;
    tui::ListWindow repoWindow() const;

    /// The background work. Each command takes copies of what it needs when it is
    /// made and never looks at the model again.
    tui::Cmd<Msg> loadTeams() const;
    tui::Cmd<Msg> loadRepos(std::string slug) const;
    /// Makes the queue of the selected repositories and returns the one command
    /// that clones them all (with the spinner's tick); none when nothing is selected.
    tui::Cmd<Msg> startCloning();
    /// The command that clones `cloneRepos` into `basePath`, posting a
    /// cloneStartedMsg and a cloneResultMsg per clone, then clonesOverMsg.
    tui::Cmd<Msg> cloneAll() const;

    // The screens, one per state.
    std::string viewWelcome() const;
    std::string viewLoading(std::string_view text) const;
    std::string viewTeamSelect() const;
    std::string viewRepoSelect() const;
    std::string viewCloning() const;
    std::string viewDone() const;
    std::string viewError() const;

private:
    // Keys, by state.
    tui::Step<WizardModel, Msg> onKey(const tui::KeyMsg& key) const;
    tui::Step<WizardModel, Msg> onWelcomeKey(const tui::KeyMsg& key) const;
    tui::Step<WizardModel, Msg> onTeamKey(const tui::KeyMsg& key) const;
    tui::Step<WizardModel, Msg> onRepoKey(const tui::KeyMsg& key) const;
    tui::Step<WizardModel, Msg> onEndKey(const tui::KeyMsg& key) const;
    tui::Step<WizardModel, Msg> onBusyKey(const tui::KeyMsg& key) const;
    tui::Step<WizardModel, Msg> onCloneStarted(const cloneStartedMsg& msg) const;
    tui::Step<WizardModel, Msg> onCloneResult(const cloneResultMsg& msg) const;
    WizardModel failed(std::string_view text) const;
};

/// A wizard on its welcome screen, with empty lists and zero counts, that will run
/// up to `jobs` clones at once.
WizardModel NewWizardModel(std::shared_ptr<github::RepoSource> source, std::string org, std::string basePath,
                           std::string login, int jobs = 1);

/// Runs the setup wizard on the alternate screen: a team, then its repositories,
/// then the clones, up to `jobs` at once (1: one after the other). The counts of
/// the final model, or the runtime's failure. A failed query is shown on the
/// wizard's error screen and reaches the caller only as zero counts. `source` is
/// cancelled as the run ends, and is of no more use afterwards.
support::Result<WizardResult> RunWizard(std::shared_ptr<github::RepoSource> source, std::string org,
                                        std::string basePath, std::string login, int jobs = 1,
                                        std::shared_ptr<const WizardClones> clones = {});

/// The same on a terminal chosen by `options` (tests hold a pseudo-terminal).
support::Result<WizardResult> RunWizard(std::shared_ptr<github::RepoSource> source, std::string org,
                                        std::string basePath, std::string login,
                                        const tui::ProgramOptions& options, int jobs = 1,
                                        std::shared_ptr<const WizardClones> clones = {});

}  // namespace orvanta::ui
