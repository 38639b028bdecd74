/*
 * Runs an interactive picker of repositories grouped by area and returns the ticked ones.
 * NewCloneModel flattens the per-area lists into one line list (a heading, then its repositories)
 * and a per-area item map, both shared and immutable. Update returns a new model for each key or
 * resize, copying the item map only when a tick changes it, and View draws the visible window of
 * lines. The cursor, offset and window come from tui::ListCursor, with rules that skip headings
 * and make them two lines tall. RunCloneSelector drives the model through tui::Run and turns its
 * final state into a result.
 */
#include "ui/clone_model.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "support/text.hpp"
#include "tui/binding.hpp"
#include "tui/program.hpp"
#include "tui/style.hpp"
#include "ui/styles.hpp"

namespace orvanta::ui {

const support::Error ErrCanceled = support::Error::Sentinel("cancelado");

namespace {

using tui::Style;

// Built during static initialisation and never changed afterwards.
const Style selectorSelectedStyle = Style().Foreground(ColorSuccess);
const Style selectorUnselectedStyle = Style().Foreground(ColorMuted);
const Style selectorCursorStyle = Style().Bold().Foreground(ColorPrimary);
const Style selectorAreaStyle = Style().Bold().Underline().Foreground(ColorPrimary);
const Style selectorArchivedStyle = Style().Italic().Foreground(ColorMuted);

// Matched in this order; the first that matches acts. A paste matches none. The
// help line shows them in this order too (↑/↓ stands for both).
const tui::Binding keyUp({tui::Key::Up, tui::Char("k")}, "↑/↓", "navegar");
const tui::Binding keyDown({tui::Key::Down, tui::Char("j")});
const tui::Binding keyToggle({tui::Key::Space}, "espaço", "selecionar");
const tui::Binding keyTickArea({tui::Char("a")}, "a", "selecionar área");
const tui::Binding keyTickAll({tui::Char("A")}, "A", "selecionar tudo");
const tui::Binding keyConfirm({tui::Key::Enter}, "enter", "confirmar");
const tui::Binding keyCancel({tui::Char("q"), tui::Key::Esc, tui::Ctrl('c')}, "q", "cancelar");

}  // namespace

// Areas are taken in AllAreas order, not the map's alphabetical order, and an area is kept only
// with at least one repository, so each name in areas has a non-empty list in items; View and
// SelectedRepos rely on that. Example: X with 2 repositories and Y with 1 give the lines X
// heading, X#0, X#1, Y heading, Y#0.
CloneModel NewCloneModel(const std::map<std::string, std::vector<areas::Repo>>& reposByArea) {
    CloneModel m;
    auto items = std::make_shared<CloneModel::Items>();
    auto flat = std::make_shared<std::vector<flatEntry>>();
    for (auto area : areas::AllAreas) {
        auto it = reposByArea.find(std::string(area));
        if (it == reposByArea.end() || it->second.empty()) continue;
        const std::string& name = it->first;
        m.areas.push_back(name);
        flat->push_back({.isHeader = true, .area = name, .itemIdx = 0});
        auto& list = (*items)[name];
        list.reserve(it->second.size());
        for (const auto& repo : it->second) {
            // itemIdx is read before the push, so it is the repository's index in its area's list.
            flat->push_back({.isHeader = false, .area = name, .itemIdx = static_cast<int>(list.size())});
            list.push_back({.repo = repo, .selected = false});
        }
    }
    m.items = std::move(items);
    m.flatList = std::move(flat);
    return m;
}

const std::vector<flatEntry>& CloneModel::lines() const {
    static const std::vector<flatEntry> none;
    return flatList ? *flatList : none;
}

tui::ListRules CloneModel::rules() const {
    // Only the very first heading can hold the cursor; each heading takes two
    // lines (the empty one before it).
    auto isHeader = [flat = flatList](int i) {
        return flat && i >= 0 && static_cast<std::size_t>(i) < flat->size() &&
               (*flat)[static_cast<std::size_t>(i)].isHeader;
    };
    return {.skip = isHeader,
            .height = [isHeader](int i) { return isHeader(i) ? 2 : 1; },
            .indicatorsTakeRoom = true};
}

int CloneModel::listRoom() const {
    // Six lines above the list (title, key help, count, each with an empty line
    // after it) and the empty line after the last line break.
    constexpr int around = 7;
    // Example: a 24-row terminal leaves 17 lines for the list; 7 rows or fewer still get 1.
    if (termHeight <= 0) return std::numeric_limits<int>::max() / 2;
    return std::max(termHeight - around, 1);
}

tui::ListWindow CloneModel::window() const {
    return tui::ListCursor{cursor, offset}.Window(static_cast<int>(lines().size()), listRoom(), rules());
}

tui::Step<CloneModel, CloneModel::Msg> CloneModel::Update(const Msg& msg) const {
    const int count = static_cast<int>(lines().size());
    // A resize keeps the cursor and moves only the offset; termHeight is set on next first because
    // listRoom reads it, so Follow sees the new room.
    if (const auto* size = std::get_if<tui::WindowSizeMsg>(&msg)) {
        CloneModel next = *this;
        next.termHeight = size->height;
        tui::ListCursor list{cursor, offset};
        list.Follow(count, next.listRoom(), rules());
        next.offset = list.offset;
        return {std::move(next)};
    }
    const auto* key = std::get_if<tui::KeyMsg>(&msg);
    if (key == nullptr) return {*this};
    const auto& flat = lines();
    // False on an empty list, which makes the tick keys do nothing.
    const bool onLine = cursor >= 0 && cursor < count;

    CloneModel next = *this;
    if (keyUp.Matches(*key) || keyDown.Matches(*key)) {
        tui::ListCursor list{cursor, offset};
        const tui::ListRules r = rules();
        // Cursor and offset change only when Up or Down reports a move.
        if (keyUp.Matches(*key) ? list.Up(count, r) : list.Down(count, r)) {
            list.Follow(count, listRoom(), r);
            next.cursor = list.cursor;
            next.offset = list.offset;
        }
    } else if (keyToggle.Matches(*key)) {
        // Headings cannot be toggled; only a repository line flips.
        if (onLine && !flat[static_cast<std::size_t>(cursor)].isHeader) {
            const flatEntry& e = flat[static_cast<std::size_t>(cursor)];
            // The shared map is copied before the change, so earlier models that share it keep
            // their ticks.
            auto changed = std::make_shared<Items>(*items);
            auto& item = (*changed)[e.area][static_cast<std::size_t>(e.itemIdx)];
            item.selected = !item.selected;
            next.selectedCount += item.selected ? 1 : -1;
            next.items = std::move(changed);
        }
    } else if (keyTickArea.Matches(*key)) {
        if (onLine) {
            auto changed = std::make_shared<Items>(*items);
            // Works from a heading or a repository line: the whole area of that line is ticked.
            // Only items not yet ticked add to the count, so pressing a twice changes nothing;
            // this key never unticks.
            for (auto& item : (*changed)[flat[static_cast<std::size_t>(cursor)].area]) {
                next.selectedCount += item.selected ? 0 : 1;
                item.selected = true;
            }
            next.items = std::move(changed);
        }
    } else if (keyTickAll.Matches(*key)) {
        if (items) {
            auto changed = std::make_shared<Items>(*items);
            // The count is rebuilt from zero, since every item ends ticked.
            next.selectedCount = 0;
            for (auto& [area, list] : *changed)
                for (auto& item : list) {
                    item.selected = true;
                    ++next.selectedCount;
                }
            next.items = std::move(changed);
        }
    } else if (keyConfirm.Matches(*key)) {
        // The flag is set on the model that Quit ends with, which is the one Run hands back to
        // RunCloneSelector.
        next.done = true;
        return {std::move(next), tui::Quit<Msg>()};
    } else if (keyCancel.Matches(*key)) {
        next.canceled = true;
        return {std::move(next), tui::Quit<Msg>()};
    }
    return {std::move(next)};
}

std::string CloneModel::View() const {
    std::string s = StyleTitle(" Orvanta — Selecionar Repositórios ");
    s += "\n\n";
    s += StyleMuted(tui::HelpLine(keyUp, keyDown, keyToggle, keyTickArea, keyTickAll, keyConfirm, keyCancel));
    s += "\n\n";
    s += fmt::format("{} selecionado(s)\n\n", StyleBold(std::to_string(selectedCount)));

    const auto& flat = lines();
    const tui::ListWindow w = window();
    // Repositories, not headings, are what the counts above and below tell.
    int headingsAbove = 0, headingsBelow = 0;
    // at walks the flat index of each heading, each area taking its heading plus its repositories.
    // Example: areas of 3 and 2 repositories put headings at 0 and 4; a window starting at 5 has
    // both above, so 5 lines above show as 3 repositories.
    for (int at = 0; const auto& area : areas) {
        if (at < w.begin) ++headingsAbove;
        if (at >= w.end) ++headingsBelow;
        at += 1 + static_cast<int>(items->at(area).size());
    }
    if (w.above > 0) s += StyleMuted(fmt::format("  ↑ {} acima", w.above - headingsAbove)) + "\n";

    const std::string mark = selectorCursorStyle.Render("▶ ");
    for (int i = w.begin; i < w.end; ++i) {
        const flatEntry& e = flat[static_cast<std::size_t>(i)];
        const std::string_view cur = i == cursor ? std::string_view(mark) : "  ";
        const auto& list = items->at(e.area);
        if (e.isHeader) {
            // The leading newline is the empty line that makes a heading two lines tall, matching
            // rules().height.
            s += fmt::format("\n{}{}\n", cur,
                             selectorAreaStyle.Render(
                                 fmt::format("── {} ({} repos)", support::AsciiUpper(e.area), list.size())));
            continue;
        }
        const cloneItem& item = list[static_cast<std::size_t>(e.itemIdx)];
        std::string name;
        // Archived wins over ticked for the name's style; the tick box still shows the real state.
        if (item.repo.Archived)
            name = selectorArchivedStyle.Render(item.repo.Name + " [arquivado]");
        else if (item.selected)
            name = selectorSelectedStyle.Render(item.repo.Name);
        else
            name = selectorUnselectedStyle.Render(item.repo.Name);
        std::string description;
        if (!item.repo.Description.empty()) description = StyleMuted("  " + item.repo.Description);
        s += fmt::format("  {} {} {}{}\n", cur, item.selected ? "[✓]" : "[ ]", name, description);
    }
    if (w.below > 0) s += StyleMuted(fmt::format("  ↓ {} abaixo", w.below - headingsBelow)) + "\n";
    return s;
}

std::vector<areas::Repo> CloneModel::SelectedRepos() const {
    std::vector<areas::Repo> out;
    if (!items) return out;
    // Walks areas rather than the map, whose order is alphabetical, to keep AllAreas order.
    for (const auto& area : areas) {
        auto it = items->find(area);
        if (it == items->end()) continue;
        for (const auto& item : it->second)
            if (item.selected) out.push_back(item.repo);
    }
    return out;
}

support::Result<std::vector<areas::Repo>> RunCloneSelector(
    const std::map<std::string, std::vector<areas::Repo>>& reposByArea, int ttyFd) {
    // In place: the last frame stays above whatever the caller prints next.
    auto final = tui::Run(NewCloneModel(reposByArea), {.altScreen = false, .ttyFd = ttyFd});
    // A terminal failure is passed up unchanged; a cancel discards any ticks made before it.
    if (!final) return support::Fail(final.error());
    if (final->canceled) return support::Fail(ErrCanceled);
    // Confirming with nothing ticked gives an empty list, not an error.
    return final->SelectedRepos();
}

}  // namespace orvanta::ui
