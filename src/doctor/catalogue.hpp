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
    std::vector<std::string_view>
        Areas;               // tool areas: the areas (of areas::AllAreas) whose developers need it
    bool Essential = false;  // onboarding cannot go on without it
    doctor::InstallHint InstallHint;
};

/// The fixed, ordered tool list; its order is the order of every report.
const std::vector<Tool>& Catalogue();

/// The catalogue's tools, in catalogue order, whose areas contain `area`
/// exactly (letter case included).
std::vector<Tool> ToolsForArea(std::string_view area);

/// The tool areas: the catalogue's distinct areas in order of first appearance.
/// Each is one of `areas::AllAreas`; "misc" is not among them, as no tool serves it.
std::vector<std::string> ValidAreas();

/// Whether `text` is one of `ValidAreas()`, regardless of letter case
/// (areas::CaseRule::IgnoreCase).
bool IsValidArea(std::string_view text);

/// The tool area that `area` names regardless of letter case, if any.
std::optional<std::string> CanonicalToolArea(std::string_view area);

}  // namespace orvanta::doctor
