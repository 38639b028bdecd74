#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "github/repo.hpp"
#include "support/error.hpp"
#include "tui/cmd.hpp"
#include "tui/key.hpp"

namespace orvanta::ui {

/// One repository that the selector offers, and whether it is ticked.
struct cloneItem {
    github::Repo repo;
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
/// copies on every update. Built by `NewCloneModel`; changed only by keys.
struct CloneModel {
    using Msg = std::variant<tui::KeyMsg, tui::WindowSizeMsg>;

    std::vector<std::string> areas;                       // areas with repositories, in AllAreas order
    std::map<std::string, std::vector<cloneItem>> items;  // per area, in the order given
    int cursor = 0;                                       // index into flatList
    std::vector<flatEntry> flatList;                      // per area: its heading, then its repositories
    bool done = false;
    bool canceled = false;

    tui::Cmd<Msg> Init() const { return {}; }
    tui::Step<CloneModel, Msg> Update(const Msg& msg) const;
    std::string View() const;

    /// The ticked repositories, area by area in the order of `areas` and within an
    /// area in the order given; never in the order they were ticked.
    std::vector<github::Repo> SelectedRepos() const;
};

/// The selector for `reposByArea`: keys that are not one of the seven areas, and
/// areas without repositories, are left out. The cursor starts on the first heading.
CloneModel NewCloneModel(const std::map<std::string, std::vector<github::Repo>>& reposByArea);

/// The error of a selector left with q, esc or ctrl+c; its message is "cancelado".
extern const support::Error ErrCanceled;

/// Runs the selector in place on the normal screen until the user confirms or
/// leaves; its last frame stays on screen and the cursor ends on the line below.
/// The ticked repositories as `SelectedRepos` orders them (possibly none);
/// `ErrCanceled` when the user left; a failure of the terminal unchanged.
/// `ttyFd`: a terminal the caller holds open (tests); -1 for the process's own.
support::Result<std::vector<github::Repo>> RunCloneSelector(
    const std::map<std::string, std::vector<github::Repo>>& reposByArea, int ttyFd = -1);

}  // namespace orvanta::ui
