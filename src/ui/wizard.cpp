#include "ui/wizard.hpp"

#include <algorithm>
#include <utility>

#include "support/text.hpp"
#include "tui/program.hpp"
#include "tui/style.hpp"
#include "workspace/clone.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::ui {

namespace {

using Msg = WizardModel::Msg;
using Step = tui::Step<WizardModel, Msg>;

bool isQuit(const std::string& key) {
    return key == "q" || key == "esc" || key == "ctrl+c";
}

template <class T>
const std::vector<T>& orEmpty(const std::shared_ptr<const std::vector<T>>& list) {
    static const std::vector<T> empty;
    return list ? *list : empty;
}

int lastIndex(std::size_t size) {
    return static_cast<int>(size) - 1;
}

/// The window offset that keeps the cursor in view after it moved.
int scrolledOffset(int cursor, int offset, int viewport) {
    if (offset > cursor) return cursor;
    if (cursor >= offset + viewport) return cursor - viewport + 1;
    return offset;
}

}  // namespace

WizardModel NewWizardModel(std::shared_ptr<github::Client> client, std::string org, std::string basePath,
                           std::string login, int jobs) {
    WizardModel m;
    m.client = std::move(client);
    m.cloneJobs = jobs;
    m.org = std::move(org);
    m.basePath = std::move(basePath);
    m.login = std::move(login);
    m.cloneSpinner = tui::Spinner().WithStyle(tui::Style().Foreground("#FF5100"));
    return m;
}

const std::vector<github::Team>& WizardModel::teamList() const {
    return orEmpty(teams);
}
const std::vector<repoEntry>& WizardModel::repoList() const {
    return orEmpty(repos);
}
const std::vector<cloneEntry>& WizardModel::cloneQueue() const {
    return orEmpty(cloneList);
}

int WizardModel::teamViewport() const {
    return termHeight <= 9 ? 5 : termHeight - 6;
}

int WizardModel::repoViewport() const {
    return termHeight <= 10 ? 5 : termHeight - 7;
}

void WizardModel::adjustTeamScroll() {
    teamScrollOffset = scrolledOffset(teamCursor, teamScrollOffset, teamViewport());
}

void WizardModel::adjustRepoScroll() {
    repoScrollOffset = scrolledOffset(repoCursor, repoScrollOffset, repoViewport());
}

// ---- background work ----

tui::Cmd<Msg> WizardModel::loadTeams() const {
    return tui::Batch<Msg>(cloneSpinner.Tick<Msg>(), tui::Perform<Msg>([gh = client, org = org]() -> Msg {
                               auto found = gh->ListUserTeams(org);
                               if (!found) return found.error();
                               return teamsLoadedMsg{std::move(*found)};
                           }));
}

tui::Cmd<Msg> WizardModel::loadRepos(std::string slug) const {
    return tui::Batch<Msg>(cloneSpinner.Tick<Msg>(),
                           tui::Perform<Msg>([gh = client, org = org, slug = std::move(slug)]() -> Msg {
                               auto found = gh->ListTeamRepos(org, slug);
                               if (!found) return found.error();
                               return reposLoadedMsg{std::move(*found)};
                           }));
}

tui::Cmd<Msg> WizardModel::cloneOne(const github::Repo& repo) const {
    return tui::Perform<Msg>([base = basePath, repo]() -> Msg {
        // No terminal for git: the wizard owns it, and a prompt there would
        // hang the progress screen, where every key is ignored.
        workspace::CloneOutcome outcome = workspace::CloneRepo(base, repo, {}, {.noTerminal = true});
        cloneResultMsg msg{repo};
        if (outcome.status == workspace::CloneStatus::Skipped) msg.skipped = true;
        if (outcome.status == workspace::CloneStatus::Failed) msg.err = outcome.Failure();
        return msg;
    });
}

tui::Cmd<Msg> WizardModel::startPending(std::vector<cloneEntry>& queue,
                                        workspace::CloneScheduler& order) const {
    std::vector<tui::Cmd<Msg>> clones;
    while (auto i = order.Next()) {
        cloneEntry& entry = queue[*i];
        entry.status = cloneStatusCloning;
        clones.push_back(cloneOne(entry.repo));
    }
    return tui::Batch<Msg>(std::move(clones));
}

tui::Cmd<Msg> WizardModel::startCloning() {
    auto queue = std::make_shared<std::vector<cloneEntry>>();
    for (const repoEntry& entry : repoList()) {
        if (entry.selected) queue->push_back(cloneEntry{entry.repo});
    }
    if (queue->empty()) {
        state = stateDone;
        return {};
    }
    std::vector<std::string> destinations;
    for (const cloneEntry& entry : *queue)
        destinations.push_back(workspace::ResolveDestPath(basePath, entry.repo.Area, entry.repo.Name));
    auto order = std::make_shared<workspace::CloneScheduler>(std::move(destinations), cloneJobs);
    auto clones = startPending(*queue, *order);
    cloneList = std::move(queue);
    cloneOrder = std::move(order);
    cloneDone = 0;
    state = stateCloning;
    return tui::Batch<Msg>(cloneSpinner.Tick<Msg>(), std::move(clones));
}

// ---- messages ----

WizardModel WizardModel::failed(std::string_view text) const {
    WizardModel next = *this;
    // git's output and the API's texts come from outside: line by line, inert.
    next.errMsg = support::DisplayLines(text);
    next.state = stateError;
    return next;
}

Step WizardModel::onCloneResult(const cloneResultMsg& msg) const {
    WizardModel next = *this;
    auto queue = std::make_shared<std::vector<cloneEntry>>(cloneQueue());
    // The running entry of that folder: no two of them clone at once.
    auto done = std::find_if(queue->begin(), queue->end(), [&](const cloneEntry& e) {
        return e.status == cloneStatusCloning && e.repo.Name == msg.repo.Name && e.repo.Area == msg.repo.Area;
    });
    auto order =
        std::make_shared<workspace::CloneScheduler>(cloneOrder ? *cloneOrder : workspace::CloneScheduler());
    if (done != queue->end()) {
        order->Done(static_cast<std::size_t>(done - queue->begin()));
        if (msg.err) {
            done->status = cloneStatusFailed;
            done->errMsg = support::DisplayLines(msg.err->Message());
            ++next.result.Failed;
        } else if (msg.skipped) {
            done->status = cloneStatusSkipped;
            ++next.result.Skipped;
        } else {
            done->status = cloneStatusCloned;
            ++next.result.Cloned;
        }
        ++next.cloneDone;
    }
    // The running chain of ticks keeps the spinner turning: no new tick.
    tui::Cmd<Msg> cmd = next.startPending(*queue, *order);
    if (next.cloneDone == static_cast<int>(queue->size())) next.state = stateDone;
    next.cloneList = std::move(queue);
    next.cloneOrder = std::move(order);
    return {std::move(next), std::move(cmd)};
}

Step WizardModel::onKey(const tui::KeyMsg& key) const {
    const std::string& k = key.name;
    WizardModel next = *this;
    switch (state) {
        case stateWelcome:
            if (k == "enter" || k == " ") {
                next.state = stateLoadingTeams;
                auto cmd = next.loadTeams();
                return {std::move(next), std::move(cmd)};
            }
            if (isQuit(k)) return {std::move(next), tui::Quit<Msg>()};
            break;

        case stateTeamSelect: {
            const auto& list = teamList();
            if (k == "up" || k == "k") {
                if (next.teamCursor > 0) {
                    --next.teamCursor;
                    next.adjustTeamScroll();
                }
            } else if (k == "down" || k == "j") {
                if (next.teamCursor < lastIndex(list.size())) {
                    ++next.teamCursor;
                    next.adjustTeamScroll();
                }
            } else if (k == "enter") {
                // The team query never reports an empty list; a cursor off the
                // list has nothing to load.
                if (teamCursor < 0 || teamCursor > lastIndex(list.size())) break;
                next.state = stateLoadingRepos;
                auto cmd = next.loadRepos(list[static_cast<std::size_t>(teamCursor)].Slug);
                return {std::move(next), std::move(cmd)};
            } else if (isQuit(k)) {
                return {std::move(next), tui::Quit<Msg>()};
            }
            break;
        }

        case stateRepoSelect: {
            const auto& list = repoList();
            const bool onEntry = repoCursor >= 0 && repoCursor <= lastIndex(list.size());
            if (k == "up" || k == "k") {
                if (next.repoCursor > 0) {
                    --next.repoCursor;
                    next.adjustRepoScroll();
                }
            } else if (k == "down" || k == "j") {
                if (next.repoCursor < lastIndex(list.size())) {
                    ++next.repoCursor;
                    next.adjustRepoScroll();
                }
            } else if (k == " ") {
                if (onEntry) {
                    auto flipped = std::make_shared<std::vector<repoEntry>>(list);
                    auto& entry = (*flipped)[static_cast<std::size_t>(repoCursor)];
                    entry.selected = !entry.selected;
                    next.repos = std::move(flipped);
                }
            } else if (k == "a" || k == "A") {
                auto all = std::make_shared<std::vector<repoEntry>>(list);
                for (auto& entry : *all) entry.selected = k == "a";
                next.repos = std::move(all);
            } else if (k == "enter") {
                auto cmd = next.startCloning();
                return {std::move(next), std::move(cmd)};
            } else if (k == "backspace" || k == "left" || k == "b") {
                next.state = stateTeamSelect;
            } else if (isQuit(k)) {
                return {std::move(next), tui::Quit<Msg>()};
            }
            break;
        }

        case stateDone:
        case stateError:
            if (isQuit(k) || k == "enter" || k == " ") return {std::move(next), tui::Quit<Msg>()};
            break;

        case stateLoadingTeams:
        case stateLoadingRepos:
        case stateCloning:
            // Nothing may interrupt a query or a clone, not even ctrl+c.
            break;
    }
    return {std::move(next)};
}

Step WizardModel::Update(const Msg& msg) const {
    if (const auto* key = std::get_if<tui::KeyMsg>(&msg)) return onKey(*key);
    if (const auto* tick = std::get_if<tui::SpinnerTickMsg>(&msg)) {
        auto [spinner, follow] = cloneSpinner.Update<Msg>(*tick);
        WizardModel next = *this;
        next.cloneSpinner = std::move(spinner);
        return {std::move(next), std::move(follow)};
    }
    if (const auto* size = std::get_if<tui::WindowSizeMsg>(&msg)) {
        // Recorded only: the windows fit themselves again on the next cursor move.
        WizardModel next = *this;
        next.termWidth = size->width;
        next.termHeight = size->height;
        return {std::move(next)};
    }
    if (const auto* loaded = std::get_if<teamsLoadedMsg>(&msg)) {
        WizardModel next = *this;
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
        for (const auto& repo : loaded->repos) entries->push_back(repoEntry{repo, !repo.Archived});
        next.repos = std::move(entries);
        next.repoCursor = 0;
        next.repoScrollOffset = 0;
        next.state = stateRepoSelect;
        return {std::move(next)};
    }
    if (const auto* outcome = std::get_if<cloneResultMsg>(&msg)) return onCloneResult(*outcome);
    if (const auto* err = std::get_if<support::Error>(&msg)) return {failed(err->Message())};
    if (const auto* thrown = std::get_if<tui::CommandFailure>(&msg)) return {failed(thrown->what)};
    return {*this};
}

// ---- running ----

support::Result<WizardResult> RunWizard(std::shared_ptr<github::Client> client, std::string org,
                                        std::string basePath, std::string login,
                                        const tui::ProgramOptions& options, int jobs) {
    auto final = tui::Run(
        NewWizardModel(std::move(client), std::move(org), std::move(basePath), std::move(login), jobs),
        options);
    if (!final) return support::Fail(final.error());
    return final->result;
}

support::Result<WizardResult> RunWizard(std::shared_ptr<github::Client> client, std::string org,
                                        std::string basePath, std::string login, int jobs) {
    return RunWizard(std::move(client), std::move(org), std::move(basePath), std::move(login),
                     {.altScreen = true}, jobs);
}

}  // namespace orvanta::ui
