#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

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

/// The outcome of checking one tool: found on PATH or not, the version number
/// its version command printed, and why that command failed, if it did.
struct ToolResult {
    doctor::Tool Tool;
    bool Found = false;
    std::string Version{};
    std::optional<support::Error> Err{};

    /// The tool's install hint for the running operating system.
    const std::string& InstallCmd() const;
};

/// The fixed, ordered tool list; its order is the order of every report.
const std::vector<Tool>& Catalogue();

/// How long one version command may run before it is killed and its tool
/// reported as found with an error.
inline constexpr std::chrono::milliseconds DefaultVersionTimeout{10000};

/// Settings of a `Check` run.
struct CheckOptions {
    std::chrono::milliseconds versionTimeout = DefaultVersionTimeout;
};

/// Checks the tools side by side, one worker each, and returns one result per
/// tool in the order given, whatever order the workers finish in.
std::vector<ToolResult> Check(const std::vector<Tool>& tools, const CheckOptions& options = {});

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

/// True when an essential tool was not found.
bool HasEssentialMissing(const std::vector<ToolResult>& results);

// Package-internal, declared here for the tests.

/// Checks one tool: looks its program up, runs the version command (bounded by
/// `timeout`) and picks the version number out of the output.
ToolResult checkTool(const Tool& tool, std::chrono::milliseconds timeout = DefaultVersionTimeout);

/// The leftmost version number (digits, a dot, digits, then dots and digits)
/// in `output`, or the empty text.
std::string extractVersion(std::string_view output);

}  // namespace orvanta::doctor
