#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doctor/catalogue.hpp"
#include "support/error.hpp"

namespace orvanta::doctor {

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
