// The wizard's screens: one text per state, with the wizard's own styles.
#include <array>

#include <fmt/format.h>

#include "tui/style.hpp"
#include "ui/styles.hpp"
#include "ui/wizard.hpp"
#include "ui/wizard_keys.hpp"

namespace orvanta::ui {

namespace {

using tui::Style;

// Built during static initialisation and never changed afterwards; no other
// screen uses them.
const Style wizardBannerStyle =
    Style().Bold().Foreground(ColorWhite).Background(ColorPrimary).Padding(1, 4).Width(60);
// Each style is built once, and every screen render reuses it; the banner's width and padding are
// fixed, whatever the terminal's width.
const Style wizardStepTitleStyle = Style().Bold().Foreground(ColorPrimary);
const Style wizardCursorBarStyle = Style().Background(ColorPrimary);
const Style wizardCursorTextStyle = Style().Bold().Foreground(ColorWhite);
const Style wizardSelectedStyle = Style().Bold().Foreground(ColorSuccess);
const Style wizardItemStyle = Style().Foreground(ColorLight);
const Style wizardDimStyle = Style().Foreground(ColorMuted);
const Style wizardHintStyle = Style().Foreground(ColorHint);
const Style wizardOkStyle = Style().Foreground(ColorSuccess);
const Style wizardFailStyle = Style().Foreground(ColorError);
const Style wizardSkipStyle = Style().Foreground(ColorMuted);

/// The marks that every repository row repeats, rendered once per colour depth
/// and then reused as finished text.
struct RenderedMarks {
    // One entry per colour profile: the green tick mark, the dark empty mark, and the muted italic
    // archived tag with its leading blank.
    std::string selectedMark, unselectedMark, archivedTag;
};

// Renders the three marks for all four profiles on the first call only, then on every call picks
// the set for the profile detected at that moment, so a row costs no style rendering for its
// marks.
const RenderedMarks& marks() {
    // A function-local static, so the language initialises it once, even when the first calls come
    // from several threads.
    static const std::array<RenderedMarks, 4> byProfile = [] {
        const Style selected = Style().Foreground(ColorSuccess);
        const Style unselected = Style().Foreground(ColorDark);
        const Style archived = Style().Foreground(ColorMuted).Italic();
        std::array<RenderedMarks, 4> all;
        for (auto profile : {tui::ColorProfile::None, tui::ColorProfile::ANSI16, tui::ColorProfile::ANSI256,
                             tui::ColorProfile::TrueColor}) {
            // The profile's own value is its slot in the array, so each of the four passes fills a
            // different entry.
            all[static_cast<std::size_t>(profile)] = {selected.Render("[✓]", profile),
                                                      unselected.Render("[ ]", profile),
                                                      archived.Render(" [arquivado]", profile)};
        }
        return all;
    }();
    return byProfile[static_cast<std::size_t>(tui::DetectedColorProfile())];
}

// Writes the count of rows hidden above the window on a line of its own; writes nothing when none
// are hidden.
void upIndicator(std::string& s, const tui::ListWindow& w) {
    if (w.above <= 0) return;
    s += wizardDimStyle.Render(fmt::format("  ↑ {} acima", w.above));
    s += '\n';
}

// The same for the rows below the window; a list that fits whole shows neither line.
void downIndicator(std::string& s, const tui::ListWindow& w) {
    if (w.below <= 0) return;
    s += wizardDimStyle.Render(fmt::format("  ↓ {} abaixo", w.below));
    s += '\n';
}

// Every help line is written in the hint style and ends with its own newline.
void hint(std::string& s, std::string_view text) {
    s += wizardHintStyle.Render(text);
    s += '\n';
}

}  // namespace

// Picks the screen for the current state; both loading states share one screen and differ only in
// their text.
std::string WizardModel::View() const {
    switch (state) {
        case stateWelcome:
            return viewWelcome();
        case stateLoadingTeams:
            return viewLoading("Carregando seus times...");
        case stateTeamSelect:
            return viewTeamSelect();
        case stateLoadingRepos:
            return viewLoading("Carregando repositórios do time...");
        case stateRepoSelect:
            return viewRepoSelect();
        case stateCloning:
            return viewCloning();
        case stateDone:
            return viewDone();
        case stateError:
            return viewError();
    }
    // Reached only by a state value outside the enum; it yields an empty screen.
    return {};
}

std::string WizardModel::viewWelcome() const {
    std::string s = "\n";
    s += wizardBannerStyle.Render("  Orvanta  Developer Setup");
    s += "\n\n";
    s += fmt::format("  Olá, {}! {}\n\n", StyleBold(login), StyleSuccess("✓ Autenticado"));
    s += "  Este wizard vai guiar você por:\n\n";
    s += "    1. Selecionar seu time\n";
    s += "    2. Escolher os repositórios\n";
    s += "    3. Clonar tudo na pasta certa\n\n";
    hint(s, "  " + wizard_keys::welcome.Help());
    return s;
}

// A rate-limit note, when one is set and not empty, replaces the loading text and is shown in the
// warning style. Each spinner tick redraws the screen, so the note appears or goes away on the
// next frame.
std::string WizardModel::viewLoading(std::string_view text) const {
    if (const std::string note = loadingNote ? loadingNote->Get() : std::string(); !note.empty())
        return fmt::format("\n  {} {}\n", cloneSpinner.View(), StyleWarning(note));
    return fmt::format("\n  {} {}\n", cloneSpinner.View(), StyleMuted(text));
}

std::string WizardModel::viewTeamSelect() const {
    const auto& list = teamList();
    const tui::ListWindow w = teamWindow();
    std::string s = "\n";
    s += wizardStepTitleStyle.Render("Passo 1 / 2  —  Selecione seu time");
    s += "\n\n";
    upIndicator(s, w);
    // Only the rows in the window [begin, end) are drawn. A team's description takes a second,
    // indented line, both under the cursor and off it.
    for (int i = w.begin; i < w.end; ++i) {
        const github::Team& team = list[static_cast<std::size_t>(i)];
        // A team whose count is 0 or less shows no count at all, rather than "0 repos".
        const std::string count = team.RepoCount > 0 ? fmt::format("  {} repos", team.RepoCount) : "";
        // The cursor row nests the bold white text inside the primary background, so the whole
        // line, count included, reads as one highlighted bar.
        if (i == teamCursor) {
            s += wizardCursorBarStyle.Render(
                wizardCursorTextStyle.Render(fmt::format(" ▶  {}{}", team.Name, count)));
            s += '\n';
            if (!team.Description.empty()) {
                s += "    ";
                s += wizardDimStyle.Render(team.Description);
                s += '\n';
            }
        } else {
            s += "    ";
            s += wizardItemStyle.Render(team.Name);
            if (!count.empty()) s += wizardDimStyle.Render(count);
            if (!team.Description.empty()) {
                s += "\n    ";
                s += wizardDimStyle.Render(team.Description);
            }
            s += '\n';
        }
    }
    downIndicator(s, w);
    s += '\n';
    hint(s, "  " + wizard_keys::teams.Help());
    return s;
}

std::string WizardModel::viewRepoSelect() const {
    const auto& list = repoList();
    const auto& team = teamList();
    // Falls back to an empty title when the cursor is outside the team list, for example when that
    // list is empty.
    const std::string& teamName = teamCursor >= 0 && static_cast<std::size_t>(teamCursor) < team.size()
                                      ? team[static_cast<std::size_t>(teamCursor)].Name
                                      : std::string();
    // The header's selected count is taken over the whole list, not just the visible window.
    const auto selected =
        std::count_if(list.begin(), list.end(), [](const repoEntry& e) { return e.selected; });
    const tui::ListWindow w = repoWindow();
    const RenderedMarks& m = marks();

    std::string s = "\n";
    s += wizardStepTitleStyle.Render(fmt::format("Passo 2 / 2  —  {}", teamName));
    s += '\n';
    s += wizardDimStyle.Render(fmt::format("  {} repositórios  •  {} selecionado(s)", list.size(), selected));
    s += "\n\n";
    upIndicator(s, w);
    for (int i = w.begin; i < w.end; ++i) {
        const repoEntry& entry = list[static_cast<std::size_t>(i)];
        const areas::Repo& repo = entry.repo;
        const std::string area = fmt::format(" [{}]", repo.Area);
        // The cursor row writes its mark and archived tag as plain text inside the bar's styles,
        // so the whole row takes the cursor's colours; the cached marks are used only off the
        // cursor.
        if (i == repoCursor) {
            s += wizardCursorBarStyle.Render(wizardCursorTextStyle.Render(
                fmt::format(" ▶  {} {}{}{}", entry.selected ? "[✓]" : "[ ]", repo.Name,
                            repo.Archived ? " [arquivado]" : "", area)));
            s += '\n';
        } else {
            s += "     ";
            s += entry.selected ? m.selectedMark : m.unselectedMark;
            s += ' ';
            // Selected wins over archived: a selected archived repository gets a green name and
            // still shows the archived tag.
            const Style& name = entry.selected  ? wizardSelectedStyle
                                : repo.Archived ? wizardDimStyle
                                                : wizardItemStyle;
            s += name.Render(repo.Name);
            if (repo.Archived) s += m.archivedTag;
            s += wizardDimStyle.Render(area);
            s += '\n';
        }
    }
    downIndicator(s, w);
    s += '\n';
    hint(s, "  " + wizard_keys::repos.Help());
    return s;
}

std::string WizardModel::viewCloning() const {
    const auto& team = teamList();
    const std::string& teamName = teamCursor >= 0 && static_cast<std::size_t>(teamCursor) < team.size()
                                      ? team[static_cast<std::size_t>(teamCursor)].Name
                                      : std::string();
    const auto& queue = cloneQueue();

    std::string s = "\n";
    s += wizardStepTitleStyle.Render(fmt::format("Clonando  —  {}", teamName));
    s += "\n\n";
    const auto& queued = cloneRepoList();
    // Bounded by both lists, so a queue and status list of different lengths never read past
    // either one.
    for (std::size_t i = 0; i < queue.size() && i < queued.size(); ++i) {
        const cloneEntry& entry = queue[i];
        const std::string& name = queued[i].Name;
        switch (entry.status) {
            case queueStatusCloning:
                s += fmt::format("  {} {}\n", cloneSpinner.View(), StyleBold(name));
                break;
            case queueStatusCloned:
                s += fmt::format("  {} {}\n", wizardOkStyle.Render("✓"), name);
                break;
            case queueStatusSkipped:
                s += fmt::format("  {} {} {}\n", wizardSkipStyle.Render("="), name,
                                 wizardDimStyle.Render("(já existe)"));
                break;
            // The error text goes on its own line, four blanks in, below the repository's name.
            case queueStatusFailed:
                // Styled whole: every line of the text is padded to the longest,
                // and only the first follows the indent.
                s += fmt::format("  {} {}\n    {}\n", wizardFailStyle.Render("✗"), name,
                                 wizardDimStyle.Render(entry.errMsg));
                break;
            case queueStatusPending:
                s += fmt::format("  {} {}\n", wizardDimStyle.Render("·"), wizardDimStyle.Render(name));
                break;
        }
    }
    // Finished entries over queue length, whatever their outcome: two clones done and one skipped
    // in a queue of five reads "3 / 5".
    s += fmt::format("\n  {}\n", wizardDimStyle.Render(fmt::format("{} / {}", cloneDone, queue.size())));
    return s;
}

std::string WizardModel::viewDone() const {
    std::string s = "\n";
    s += wizardBannerStyle.Render("  Setup concluído!");
    s += "\n\n";
    // Each count line appears only when that count is above zero, so a run with all three at zero
    // shows just the banner and the help.
    if (result.Cloned > 0)
        s += fmt::format("  {} {} repo(s) clonado(s)\n", wizardOkStyle.Render("✓"), result.Cloned);
    if (result.Skipped > 0)
        s += fmt::format("  {} {} já existia(m)\n", wizardSkipStyle.Render("="), result.Skipped);
    if (result.Failed > 0) s += fmt::format("  {} {} com erro\n", wizardFailStyle.Render("✗"), result.Failed);
    s += '\n';
    hint(s, "  " + wizard_keys::done.Help());
    return s;
}

std::string WizardModel::viewError() const {
    std::string s = "\n";
    s += wizardFailStyle.Render("  Erro");
    s += "\n\n";
    // Every piece, empty ones too: a blank line of the text stays blank.
    for (std::size_t start = 0;;) {
        const std::size_t nl = errMsg.find('\n', start);
        const std::string_view piece =
            std::string_view(errMsg).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        s += "  ";
        s += wizardDimStyle.Render(piece);
        s += '\n';
        // The last piece has no newline after it, so the loop ends once it has been written.
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    s += '\n';
    // The error screen's help lists q, esc and ctrl+c to leave, alongside the start keys, Enter
    // and space.
    hint(s, "  " + wizard_keys::failed.Help());
    return s;
}

}  // namespace orvanta::ui
