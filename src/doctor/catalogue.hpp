#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::doctor {

/// How a tool is installed on each operating system: a command line shown to
/// the user, never run.
struct InstallHint {
    std::string MacOS;
    std::string Linux;
};

/// One development tool of the catalogue.
struct Tool {
    std::string Name;                      // shown to the user
    std::string Binary;                    // program file name, looked up on PATH
    std::vector<std::string> VersionArgs;  // arguments that make it print its version
    std::vector<std::string> Areas;        // tool areas: the areas whose developers need it
    bool Essential = false;                // onboarding cannot go on without it
    doctor::InstallHint InstallHint;
};

/// The fixed, ordered tool list; its order is the order of every report.
const std::vector<Tool>& Catalogue();

/// The catalogue's tools, in catalogue order, whose areas contain `area`
/// exactly (letter case included).
std::vector<Tool> ToolsForArea(std::string_view area);

/// The tool areas: the catalogue's distinct areas in order of first appearance.
/// They name the organisation's areas but are the catalogue's own list ("misc"
/// has no tools), so they are not `areas::AllAreas`.
std::vector<std::string> ValidAreas();

/// Whether `area` is one of `ValidAreas()`, regardless of letter case.
bool IsValidArea(std::string_view area);

/// The tool area that `area` names regardless of letter case, if any.
std::optional<std::string> CanonicalToolArea(std::string_view area);

}  // namespace orvanta::doctor
