/*
 * Runs the clone wizard as a full-screen loop through welcome, team list, repo list and cloning
 * progress, then a summary or an error screen, each a state of WizardModel. Update never changes
 * the model in place: it copies it and returns the copy with an optional command. Team and repo
 * queries run as background commands that answer with a loaded message or an Error. Cloning runs
 * as one stream that posts a started and a result message per repo and ends with clonesOverMsg.
 * Each list change builds a new vector and swaps the pointer, so older copies of the model keep
 * the lists they saw.
 */
#include "ui/wizard.hpp"

#include <exception>
#include <functional>
#include <utility>

#include "support/text.hpp"
#include "tui/binding.hpp"
#include "tui/program.hpp"
#include "tui/style.hpp"
#include "ui/styles.hpp"
#include "ui/wizard_keys.hpp"
#include "workspace/clone.hpp"
#include "workspace/clone_runner.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::ui {

namespace {

using Msg = WizardModel::Msg;
using Step = tui::Step<WizardModel, Msg>;

namespace keys = wizard_keys;

// A list that was never loaded is a null pointer; it reads as one shared empty vector, so callers
// need no null checks.
template <class T>
const std::vector<T>& orEmpty(const std::shared_ptr<const std::vector<T>>& list) {
    static const std::vector<T> empty;
    return list ? *list : empty;
}

// For an empty list this gives -1, so a check of `cursor <= lastIndex(...)` rejects every cursor.
int lastIndex(std::size_t size) {
    return static_cast<int>(size) - 1;
}

int sizeOf(std::size_t size) {
    return static_cast<int>(size);
}

/// The clone step for `repo` under `base`, after the host-key step that `setup`
/// asks for. It runs on a clone runner's thread, where nothing may throw: what
/// would have ended a command ends this one clone as failed.
workspace::CloneOutcome cloneOne(const std::string& base, const areas::Repo& repo,
                                 const workspace::CloneOptions& options, const WizardClones* setup) noexcept {
    // Builds the failed outcome that carries the caught exception's text as its error.
    const auto failed = [](const char* text) {
        workspace::CloneOutcome out;
        out.status = workspace::CloneStatus::Failed;
        out.err = support::Error(text);
        return out;
    };
    try {
        // The host-key step runs only when a setup with a host-key step was given and the clone is
        // over SSH, and it runs before git connects. An exception from it fails just this clone
        // through the catches below.
        if (setup != nullptr && setup->hostKeys && !options.https) setup->hostKeys->Prepare(repo);
        return workspace::CloneRepo(base, repo, {}, options);
    } catch (const std::exception& e) {
        return failed(e.what());
    } catch (...) {
        return failed("exceção desconhecida");
    }
}

}  // namespace

WizardModel NewWizardModel(std::shared_ptr<github::RepoSource> source, std::string org, std::string basePath,
                           std::string login, int jobs) {
    WizardModel m;
    m.source = std::move(source);
    m.cloneJobs = jobs;
    m.org = std::move(org);
    m.basePath = std::move(basePath);
    m.login = std::move(login);
    // The loading note is shared, so every copy of the model sees the text that the worker thread
    // writes.
    m.cloneSpinner = tui::Spinner().WithStyle(tui::Style().Foreground(ColorPrimary));
    // Standard error is under the wizard's screen: a query's wait is told there.
    m.loadingNote = std::make_shared<LoadingNote>();
    if (m.source) {
        // Called on the query's thread; a wait that is over clears the note, so the loading screen
        // drops the rate-limit text.
        m.source->SetLimitNotice([note = m.loadingNote](const github::LimitWait& wait) {
            note->Set(wait.over ? std::string() : wait.Text());
        });
    }
    return m;
}

const std::vector<github::Team>& WizardModel::teamList() const {
    return orEmpty(teams);
}
const std::vector<repoEntry>& WizardModel::repoList() const {
    return orEmpty(repos);
}
const std::vector<areas::Repo>& WizardModel::cloneRepoList() const {
    return orEmpty(cloneRepos);
}
const std::vector<cloneEntry>& WizardModel::cloneQueue() const {
    return orEmpty(cloneList);
}

int WizardModel::teamViewport() const {
    // The list fills the terminal less six rows of surrounding text: a height of 30 gives 24 rows,
    // and any height up to 9 gives 5.
    return termHeight <= 9 ? 5 : termHeight - 6;
}

// The repo list keeps one row more for its own text: a height of 30 gives 23 rows, and any height
// up to 10 gives 5.
int WizardModel::repoViewport() const {
    return termHeight <= 10 ? 5 : termHeight - 7;
}

tui::ListRules WizardModel::teamRules() const {
    // The rules hold their own reference to the list: a copy of the model that
    // outlives this one keeps them valid.
    return {.height = [list = teams](int i) {
        const auto& t = orEmpty(list);
        // A team with a description takes two rows and one without takes one; an index off the
        // list counts as one row.
        return i >= 0 && i < sizeOf(t.size()) && !t[static_cast<std::size_t>(i)].Description.empty() ? 2 : 1;
    }};
}

tui::ListWindow WizardModel::teamWindow() const {
    // Team rows may be two lines high, so this window passes the row rules; repo rows are one line
    // each and the repo window takes none.
    return tui::ListCursor{teamCursor, teamScrollOffset}.Window(sizeOf(teamList().size()), teamViewport(),
                                                                teamRules());
}

tui::ListWindow WizardModel::repoWindow() const {
    return tui::ListCursor{repoCursor, repoScrollOffset}.Window(sizeOf(repoList().size()), repoViewport());
}

// Only the offset is kept from ListCursor's Follow; the cursor itself was already set by the
// caller.
void WizardModel::adjustTeamScroll() {
    tui::ListCursor list{teamCursor, teamScrollOffset};
    list.Follow(sizeOf(teamList().size()), teamViewport(), teamRules());
    teamScrollOffset = list.offset;
}

void WizardModel::adjustRepoScroll() {
    tui::ListCursor list{repoCursor, repoScrollOffset};
    list.Follow(sizeOf(repoList().size()), repoViewport());
    repoScrollOffset = list.offset;
}

// ---- background work ----

tui::Cmd<Msg> WizardModel::loadTeams() const {
    // The spinner tick is batched with the query so the loading screen turns while it waits. The
    // source and org are captured by value because the query runs on a worker thread after this
    // copy of the model may be gone.
    return tui::Batch<Msg>(cloneSpinner.Tick<Msg>(), tui::Perform<Msg>([gh = source, org = org]() -> Msg {
                               auto found = gh->ListUserTeams(org);
                               // A failed query comes back as its Error, which Update turns into
                               // the error screen.
                               if (!found) return found.error();
                               return teamsLoadedMsg{std::move(*found)};
                           }));
}

tui::Cmd<Msg> WizardModel::loadRepos(std::string slug) const {
    return tui::Batch<Msg>(cloneSpinner.Tick<Msg>(),
                           tui::Perform<Msg>([gh = source, org = org, slug = std::move(slug)]() -> Msg {
                               auto found = gh->ListTeamRepos(org, slug);
                               if (!found) return found.error();
                               return reposLoadedMsg{std::move(*found)};
                           }));
}

tui::Cmd<Msg> WizardModel::cloneAll() const {
    // Captured shared pointers keep the queue and the clone setup alive for as long as the
    // stream's thread runs.
    return tui::Stream<Msg>([base = basePath, queue = cloneRepos, jobs = cloneJobs,
                             setup = cloneSetup](const tui::Cmd<Msg>::Post& post) -> Msg {
        const std::vector<areas::Repo>& queued = orEmpty(queue);
        // A local copy, so setting noTerminal below leaves the shared setup untouched.
        workspace::CloneOptions options = setup ? setup->options : workspace::CloneOptions{};
        // No terminal for git: the wizard owns it, and a prompt there would
        // hang the progress screen, where every key is ignored.
        options.noTerminal = true;
        // Destinations are built in queue order, so runner index i is queued[i] and cloneList
        // entry i.
        std::vector<std::string> destinations;
        destinations.reserve(queued.size());
        for (const areas::Repo& repo : queued)
            destinations.push_back(workspace::ResolveDestPath(base, repo.Area, repo.Name));
        // The screen shows every running clone at once: the news as it comes.
        workspace::CloneRunner(std::move(destinations), jobs, workspace::CloneEventOrder::AsTheyHappen)
            .Run(
                [&](std::size_t i, const std::function<void()>& started) {
                    // Under way from its first step on, the host-key one included.
                    started();
                    // setup may be null, and cloneOne then skips the host-key step.
                    return cloneOne(base, queued[i], options, setup.get());
                },
                [&](const workspace::CloneEvent& event) {
                    // A start becomes its own message; every other event is treated as the end of
                    // that clone.
                    if (event.kind == workspace::CloneEvent::Kind::Started) {
                        post(cloneStartedMsg{event.index});
                        return;
                    }
                    // A result with neither an error nor skipped is counted as cloned in
                    // onCloneResult.
                    cloneResultMsg msg{event.index};
                    msg.repo = queued[event.index];
                    if (event.outcome.status == workspace::CloneStatus::Skipped) msg.skipped = true;
                    if (event.outcome.status == workspace::CloneStatus::Failed)
                        msg.err = event.outcome.Failure();
                    post(std::move(msg));
                });
        // Posted after Run returns, as the stream's last message.
        return clonesOverMsg{};
    });
}

// The queue keeps the list's order of the selected repos; with none selected the summary shows at
// once and nothing is cloned.
tui::Cmd<Msg> WizardModel::startCloning() {
    auto queue = std::make_shared<std::vector<areas::Repo>>();
    for (const repoEntry& entry : repoList()) {
        if (entry.selected) queue->push_back(entry.repo);
    }
    if (queue->empty()) {
        state = stateDone;
        return {};
    }
    // One progress entry per queued repo, at the same index.
    cloneList = std::make_shared<const std::vector<cloneEntry>>(queue->size());
    cloneRepos = std::move(queue);
    // cloneDone counts ended clones; when it reaches the queue size the summary replaces the
    // progress screen.
    cloneDone = 0;
    state = stateCloning;
    // The spinner's tick chain starts together with the clones.
    return tui::Batch<Msg>(cloneSpinner.Tick<Msg>(), cloneAll());
}

// ---- messages ----

WizardModel WizardModel::failed(std::string_view text) const {
    // Every error screen goes through this copy, so the text is split into display lines in one
    // place.
    WizardModel next = *this;
    // git's output and the API's texts come from outside: line by line, inert.
    next.errMsg = support::DisplayLines(text);
    next.state = stateError;
    return next;
}

Step WizardModel::onCloneStarted(const cloneStartedMsg& msg) const {
    const auto& queue = cloneQueue();
    // A start for an index off the queue, or for an entry that is no longer pending, leaves the
    // model as it was.
    if (msg.index >= queue.size() || queue[msg.index].status != queueStatusPending) return {*this};
    WizardModel next = *this;
    // A new vector with the one changed entry; the old copy of the model keeps its own list.
    auto entries = std::make_shared<std::vector<cloneEntry>>(queue);
    (*entries)[msg.index].status = queueStatusCloning;
    next.cloneList = std::move(entries);
    return {std::move(next)};
}

Step WizardModel::onCloneResult(const cloneResultMsg& msg) const {
    const auto& queue = cloneQueue();
    // Each clone ends once; news of one that already ended, or of none, changes nothing.
    if (msg.index >= queue.size() || queue[msg.index].status > queueStatusCloning) return {*this};
    WizardModel next = *this;
    auto entries = std::make_shared<std::vector<cloneEntry>>(queue);
    cloneEntry& done = (*entries)[msg.index];
    // An error wins over skipped, so a failed clone is never counted as skipped.
    if (msg.err) {
        done.status = queueStatusFailed;
        done.errMsg = support::DisplayLines(msg.err->Message());
        ++next.result.Failed;
    } else if (msg.skipped) {
        done.status = queueStatusSkipped;
        ++next.result.Skipped;
    } else {
        done.status = queueStatusCloned;
        ++next.result.Cloned;
    }
    ++next.cloneDone;
    // The running chain of ticks keeps the spinner turning: no new tick.
    if (next.cloneDone == sizeOf(entries->size())) next.state = stateDone;
    next.cloneList = std::move(entries);
    return {std::move(next)};
}

// Each state has its own key handler; while loading or cloning, only the interrupt key does
// anything.
Step WizardModel::onKey(const tui::KeyMsg& key) const {
    switch (state) {
        case stateWelcome:
            return onWelcomeKey(key);
        case stateTeamSelect:
            return onTeamKey(key);
        case stateRepoSelect:
            return onRepoKey(key);
        case stateDone:
        case stateError:
            return onEndKey(key);
        case stateLoadingTeams:
        case stateLoadingRepos:
        case stateCloning:
            return onBusyKey(key);
    }
    return {*this};
}

Step WizardModel::onWelcomeKey(const tui::KeyMsg& key) const {
    WizardModel next = *this;
    if (keys::welcome.start.Matches(key)) {
        // The state is set on the copy before the query starts, so the next view shows the loading
        // screen.
        next.state = stateLoadingTeams;
        auto cmd = next.loadTeams();
        return {std::move(next), std::move(cmd)};
    }
    if (keys::welcome.quit.Matches(key)) return {std::move(next), tui::Quit<Msg>()};
    return {std::move(next)};
}

Step WizardModel::onTeamKey(const tui::KeyMsg& key) const {
    const auto& list = teamList();
    WizardModel next = *this;
    if (keys::teams.up.Matches(key) || keys::teams.down.Matches(key)) {
        tui::ListCursor rows{teamCursor, teamScrollOffset};
        const bool moved =
            keys::teams.up.Matches(key) ? rows.Up(sizeOf(list.size())) : rows.Down(sizeOf(list.size()));
        if (moved) {
            next.teamCursor = rows.cursor;
            next.adjustTeamScroll();
        }
    } else if (keys::teams.confirm.Matches(key)) {
        // The team query never reports an empty list; a cursor off the list has
        // nothing to load.
        if (teamCursor < 0 || teamCursor > lastIndex(list.size())) return {std::move(next)};
        // The repo query takes the slug of the team under the cursor, which the check above kept
        // on the list.
        next.state = stateLoadingRepos;
        auto cmd = next.loadRepos(list[static_cast<std::size_t>(teamCursor)].Slug);
        return {std::move(next), std::move(cmd)};
    } else if (keys::teams.quit.Matches(key)) {
        return {std::move(next), tui::Quit<Msg>()};
    }
    return {std::move(next)};
}

Step WizardModel::onRepoKey(const tui::KeyMsg& key) const {
    const auto& list = repoList();
    WizardModel next = *this;
    if (keys::repos.up.Matches(key) || keys::repos.down.Matches(key)) {
        tui::ListCursor rows{repoCursor, repoScrollOffset};
        const bool moved =
            keys::repos.up.Matches(key) ? rows.Up(sizeOf(list.size())) : rows.Down(sizeOf(list.size()));
        if (moved) {
            next.repoCursor = rows.cursor;
            next.adjustRepoScroll();
        }
    } else if (keys::repos.toggle.Matches(key)) {
        // A toggle with the cursor off the list, as on an empty list, changes nothing.
        if (repoCursor >= 0 && repoCursor <= lastIndex(list.size())) {
            auto flipped = std::make_shared<std::vector<repoEntry>>(list);
            auto& entry = (*flipped)[static_cast<std::size_t>(repoCursor)];
            entry.selected = !entry.selected;
            next.repos = std::move(flipped);
        }
    } else if (keys::repos.all.Matches(key) || keys::repos.none.Matches(key)) {
        // Select all and select none also cover archived repos, which start unselected.
        const bool all = keys::repos.all.Matches(key);
        auto marked = std::make_shared<std::vector<repoEntry>>(list);
        for (auto& entry : *marked) entry.selected = all;
        next.repos = std::move(marked);
    } else if (keys::repos.confirm.Matches(key)) {
        // startCloning is called on the copy: it sets the copy's queue and state and returns the
        // clone command.
        auto cmd = next.startCloning();
        return {std::move(next), std::move(cmd)};
    } else if (keys::repos.back.Matches(key)) {
        // Going back keeps the team list and its cursor; the loaded repos are replaced by the next
        // repo query.
        next.state = stateTeamSelect;
    } else if (keys::repos.quit.Matches(key)) {
        return {std::move(next), tui::Quit<Msg>()};
    }
    return {std::move(next)};
}

Step WizardModel::onEndKey(const tui::KeyMsg& key) const {
    // The summary asks for any key; the error screen names its own.
    const bool leaves = state == stateDone
                            ? keys::done.leave.Matches(key)
                            : keys::failed.quit.Matches(key) || keys::failed.start.Matches(key);
    // Quitting keeps the result as counted, so the caller still sees the summary's numbers.
    if (leaves) return {*this, tui::Quit<Msg>()};
    return {*this};
}

Step WizardModel::onBusyKey(const tui::KeyMsg& key) const {
    if (!keys::busy.interrupt.Matches(key)) return {*this};
    // The run's end stops what still runs: the queries are cancelled and git is
    // stopped with its process group (see RunWizard).
    WizardModel next = *this;
    // Canceled is set on the copy before Quit, so the final model carries it to the caller.
    next.result.Canceled = true;
    return {std::move(next), tui::Quit<Msg>()};
}

Step WizardModel::Update(const Msg& msg) const {
    if (const auto* key = std::get_if<tui::KeyMsg>(&msg)) return onKey(*key);
    if (const auto* tick = std::get_if<tui::SpinnerTickMsg>(&msg)) {
        // The spinner returns its next tick as the command, which keeps the tick chain running.
        auto [spinner, follow] = cloneSpinner.Update<Msg>(*tick);
        WizardModel next = *this;
        next.cloneSpinner = std::move(spinner);
        return {std::move(next), std::move(follow)};
    }
    if (const auto* size = std::get_if<tui::WindowSizeMsg>(&msg)) {
        // Recorded only: the windows fit themselves again on the next cursor move.
        WizardModel next = *this;
        // Only the height is stored; the viewports use it from then on.
        next.termHeight = size->height;
        return {std::move(next)};
    }
    if (const auto* loaded = std::get_if<teamsLoadedMsg>(&msg)) {
        WizardModel next = *this;
        // The loaded teams are copied into a new const list, and the cursor and scroll start again
        // at the top.
        next.teams = std::make_shared<const std::vector<github::Team>>(loaded->teams);
        next.teamCursor = 0;
        next.teamScrollOffset = 0;
        next.state = stateTeamSelect;
        return {std::move(next)};
    }
    if (const auto* loaded = std::get_if<reposLoadedMsg>(&msg)) {
        WizardModel next = *this;
        auto entries = std::make_shared<std::vector<repoEntry>>();
        entries->reserve(loaded->repos.size());
        // Archived repos start unselected; every other repo starts selected.
        for (const auto& repo : loaded->repos) entries->push_back(repoEntry{repo, !repo.Archived});
        next.repos = std::move(entries);
        next.repoCursor = 0;
        next.repoScrollOffset = 0;
        next.state = stateRepoSelect;
        return {std::move(next)};
    }
    if (const auto* started = std::get_if<cloneStartedMsg>(&msg)) return onCloneStarted(*started);
    if (const auto* ended = std::get_if<cloneResultMsg>(&msg)) return onCloneResult(*ended);
    if (std::holds_alternative<clonesOverMsg>(msg)) {
        // Every clone was told before this: the summary is already up. Should the
        // runner have told fewer, the screen must not wait for them for good.
        if (state != stateCloning) return {*this};
        WizardModel next = *this;
        next.state = stateDone;
        return {std::move(next)};
    }
    // A query's Error and a failure thrown inside a command both end on the error screen.
    if (const auto* err = std::get_if<support::Error>(&msg)) return {failed(err->Message())};
    if (const auto* thrown = std::get_if<tui::CommandFailure>(&msg)) return {failed(thrown->what)};
    return {*this};
}

// ---- running ----

support::Result<WizardResult> RunWizard(std::shared_ptr<github::RepoSource> source, std::string org,
                                        std::string basePath, std::string login,
                                        const tui::ProgramOptions& options, int jobs,
                                        std::shared_ptr<const WizardClones> clones) {
    // A copy of the caller's options, so stopWork can be wrapped without changing them.
    tui::ProgramOptions run = options;
    // The one place where the wizard's queries are cancelled: as the run ends (ctrl+c
    // while loading, or a terminal that went away), so that its workers can be
    // joined; git is stopped by the run itself.
    run.stopWork = [gh = source, wake = options.stopWork] {
        gh->Cancel();
        if (wake) wake();
    };
    WizardModel initial =
        NewWizardModel(std::move(source), std::move(org), std::move(basePath), std::move(login), jobs);
    // A null setup means default clone options and no host-key step.
    initial.cloneSetup = std::move(clones);
    auto final = tui::Run(std::move(initial), run);
    if (!final) return support::Fail(final.error());
    WizardResult result = final->result;
    // In queue order, as the progress screen listed them.
    const auto& queue = final->cloneQueue();
    const auto& repos = final->cloneRepoList();
    // The loop is bounded by both lists; each failed entry gives the repo's name and its display
    // text.
    for (std::size_t i = 0; i < queue.size() && i < repos.size(); ++i)
        if (queue[i].status == queueStatusFailed) result.Failures.push_back({repos[i].Name, queue[i].errMsg});
    return result;
}

support::Result<WizardResult> RunWizard(std::shared_ptr<github::RepoSource> source, std::string org,
                                        std::string basePath, std::string login, int jobs,
                                        std::shared_ptr<const WizardClones> clones) {
    // Runs the wizard on the alternate screen with no other program options.
    return RunWizard(std::move(source), std::move(org), std::move(basePath), std::move(login),
                     {.altScreen = true}, jobs, std::move(clones));
}

}  // namespace orvanta::ui
