#include "ui/clone_model.hpp"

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
const Style selectorSelectedStyle = Style().Foreground("#00C853");
const Style selectorUnselectedStyle = Style().Foreground("#757575");
const Style selectorCursorStyle = Style().Bold().Foreground("#FF5100");
const Style selectorAreaStyle = Style().Bold().Underline().Foreground("#FF5100");
const Style selectorArchivedStyle = Style().Italic().Foreground("#757575");

// Matched in this order; the first that matches acts. A paste matches none.
const tui::Binding keyUp({"up", "k"});
const tui::Binding keyDown({"down", "j"});
const tui::Binding keyToggle({" "});
const tui::Binding keyTickArea({"a"});
const tui::Binding keyTickAll({"A"});
const tui::Binding keyConfirm({"enter"});
const tui::Binding keyCancel({"q", "esc", "ctrl+c"});

}  // namespace

CloneModel NewCloneModel(const std::map<std::string, std::vector<github::Repo>>& reposByArea) {
    CloneModel m;
    for (auto area : github::AllAreas) {
        auto it = reposByArea.find(std::string(area));
        if (it == reposByArea.end() || it->second.empty()) continue;
        const std::string& name = it->first;
        m.areas.push_back(name);
        m.flatList.push_back({.isHeader = true, .area = name, .itemIdx = 0});
        auto& list = m.items[name];
        list.reserve(it->second.size());
        for (const auto& repo : it->second) {
            m.flatList.push_back({.isHeader = false, .area = name, .itemIdx = static_cast<int>(list.size())});
            list.push_back({.repo = repo, .selected = false});
        }
    }
    return m;
}

tui::Step<CloneModel, CloneModel::Msg> CloneModel::Update(const Msg& msg) const {
    const auto* key = std::get_if<tui::KeyMsg>(&msg);
    if (key == nullptr) return {*this};
    const int last = static_cast<int>(flatList.size()) - 1;
    auto at = [this](int i) -> const flatEntry& { return flatList[static_cast<std::size_t>(i)]; };

    CloneModel next = *this;
    if (keyUp.Matches(*key)) {
        if (next.cursor > 0) {
            --next.cursor;
            // Only the very first heading can hold the cursor.
            if (next.cursor > 0 && at(next.cursor).isHeader) --next.cursor;
        }
    } else if (keyDown.Matches(*key)) {
        if (next.cursor < last) {
            ++next.cursor;
            if (next.cursor < last && at(next.cursor).isHeader) ++next.cursor;
        }
    } else if (keyToggle.Matches(*key)) {
        if (cursor <= last && !at(cursor).isHeader) {
            auto& item = next.items[at(cursor).area][static_cast<std::size_t>(at(cursor).itemIdx)];
            item.selected = !item.selected;
        }
    } else if (keyTickArea.Matches(*key)) {
        if (cursor <= last)
            for (auto& item : next.items[at(cursor).area]) item.selected = true;
    } else if (keyTickAll.Matches(*key)) {
        for (auto& [area, list] : next.items)
            for (auto& item : list) item.selected = true;
    } else if (keyConfirm.Matches(*key)) {
        next.done = true;
        return {std::move(next), tui::Quit<Msg>()};
    } else if (keyCancel.Matches(*key)) {
        next.canceled = true;
        return {std::move(next), tui::Quit<Msg>()};
    }
    return {std::move(next)};
}

std::string CloneModel::View() const {
    std::size_t selected = 0;
    for (const auto& [area, list] : items)
        for (const auto& item : list) selected += item.selected ? 1 : 0;

    std::string s = StyleTitle(" Orvanta — Selecionar Repositórios ");
    s += "\n\n";
    s += StyleMuted(
        "↑/↓ navegar  •  espaço selecionar  •  a selecionar área  •  A selecionar tudo  •  enter confirmar  "
        "•  "
        "q cancelar");
    s += "\n\n";
    s += fmt::format("{} selecionado(s)\n\n", StyleBold(std::to_string(selected)));

    const std::string mark = selectorCursorStyle.Render("▶ ");
    for (std::size_t i = 0; i < flatList.size(); ++i) {
        const flatEntry& e = flatList[i];
        const std::string_view cur = static_cast<int>(i) == cursor ? std::string_view(mark) : "  ";
        const auto& list = items.at(e.area);
        if (e.isHeader) {
            s += fmt::format("\n{}{}\n", cur,
                             selectorAreaStyle.Render(
                                 fmt::format("── {} ({} repos)", support::AsciiUpper(e.area), list.size())));
            continue;
        }
        const cloneItem& item = list[static_cast<std::size_t>(e.itemIdx)];
        std::string name;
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
    return s;
}

std::vector<github::Repo> CloneModel::SelectedRepos() const {
    std::vector<github::Repo> out;
    for (const auto& area : areas) {
        auto it = items.find(area);
        if (it == items.end()) continue;
        for (const auto& item : it->second)
            if (item.selected) out.push_back(item.repo);
    }
    return out;
}

support::Result<std::vector<github::Repo>> RunCloneSelector(
    const std::map<std::string, std::vector<github::Repo>>& reposByArea, int ttyFd) {
    // In place: the last frame stays above whatever the caller prints next.
    auto final = tui::Run(NewCloneModel(reposByArea), {.altScreen = false, .ttyFd = ttyFd});
    if (!final) return support::Fail(final.error());
    if (final->canceled) return support::Fail(ErrCanceled);
    return final->SelectedRepos();
}

}  // namespace orvanta::ui
