#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "areas/areas.hpp"
#include "support/error.hpp"
#include "tui/cmd.hpp"
#include "tui/key.hpp"
#include "tui/list.hpp"

namespace orvanta::ui {

/// One repository that the selector offers, and whether it is ticked.
struct cloneItem {
    areas::Repo repo;
    bool selected = false;
};

/// One line of the selector's list: an area heading, or a repository of that area
/// (`itemIdx` indexes the area's items; 0 on a heading).
struct flatEntry {
    bool isHeader = false;
    std::string area;
    int itemIdx = 0;

    bool operator==(const flatEntry&) const = default;
};

/// The area-grouped repository selector: a plain value that the full-screen loop
/// copies on every update. Built by `NewCloneModel`; changed only by keys. The
/// lists sit behind shared pointers to const, so a copy costs the same for ten
/// repositories as for a hundred thousand; a key that changes one copies it first.
/// A list taller than the terminal shows the window around the cursor, with the
/// counts of the repositories above and below it.
struct CloneModel {
    using Msg = std::variant<tui::KeyMsg, tui::WindowSizeMsg>;
    using Items = std::map<std::string, std::vector<cloneItem>>;

    std::vector<std::string> areas;                          // areas with repositories, in AllAreas order
    std::shared_ptr<const Items> items;                      // per area, in the order given
    int cursor = 0;                                          // index into flatList
    int offset = 0;                                          // first line of flatList in the window
    std::shared_ptr<const std::vector<flatEntry>> flatList;  // per area: its heading, then its repositories
    int selectedCount = 0;                                   // ticked items over all areas
    int termHeight = 0;                                      // 0 until the first size report: no window
    bool done = false;
    bool canceled = false;

    tui::Cmd<Msg> Init() const { return {}; }
    tui::Step<CloneModel, Msg> Update(const Msg& msg) const;
    std::string View() const;

    /// The ticked repositories, area by area in the order of `areas` and within an
    /// area in the order given; never in the order they were ticked.
    std::vector<areas::Repo> SelectedRepos() const;

    /// The list's lines and the window over them.
    const std::vector<flatEntry>& lines() const;
    tui::ListRules rules() const;
    tui::ListWindow window() const;
    /// Lines of the terminal left for the list; unlimited before the first size report.
    int listRoom() const;
};

/// The selector for `reposByArea`: keys that are not one of the seven areas, and
/// areas without repositories, are left out. The cursor starts on the first heading.
CloneModel NewCloneModel(const std::map<std::string, std::vector<areas::Repo>>& reposByArea);

/// The error of a selector left with q, esc or ctrl+c; its message is "cancelado".
extern const support::Error ErrCanceled;

/// Runs the selector in place on the normal screen until the user confirms or
/// leaves; its last frame stays on screen and the cursor ends on the line below.
/// The ticked repositories as `SelectedRepos` orders them (possibly none);
/// `ErrCanceled` when the user left; a failure of the terminal unchanged.
/// `ttyFd`: a terminal the caller holds open (tests); -1 for the process's own.
support::Result<std::vector<areas::Repo>> RunCloneSelector(
    const std::map<std::string, std::vector<areas::Repo>>& reposByArea, int ttyFd = -1);

}  // namespace orvanta::ui
