#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orvanta::cmd {

inline constexpr const char* defaultOrg = "orvanta";

// What each command reads from its command line, filled by the parser and handed
// to its handler. A handler run from the main menu is handed the defaults below.

/// `doctor --area`: empty checks every tool.
struct DoctorOptions {
    std::string area;
};

/// `workspace --base-path`: empty means the default base path.
struct WorkspaceOptions {
    std::string basePath;
};

/// `repos list --org --area` and `repos teams --org` (which has no area).
struct ReposOptions {
    std::string org = defaultOrg;
    std::string area;  // compared byte for byte, never validated
};

/// `repos clone --org --area --all`: without area and all, the team wizard.
struct CloneOptions {
    std::string org = defaultOrg;
    std::string area;
    bool cloneAll = false;
};

/// `setup --org`.
struct SetupOptions {
    std::string org = defaultOrg;
};

/// The values one command line gave its command's flags, by flag name; a flag
/// not given holds its default. Filled by the parser, read to make the options above.
class FlagValues {
public:
    /// The value of text flag `name`; empty when the command has no such flag.
    const std::string& text(std::string_view name) const;
    /// Whether boolean flag `name` is on; false when the command has no such flag.
    bool isOn(std::string_view name) const;

    /// Storage the parser writes into; stable while this object lives.
    std::string& textSlot(const std::string& name) { return texts_[name]; }
    bool& switchSlot(const std::string& name) { return switches_[name]; }

private:
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, bool, std::less<>> switches_;
};

DoctorOptions doctorOptions(const FlagValues& values);
WorkspaceOptions workspaceOptions(const FlagValues& values);
ReposOptions reposOptions(const FlagValues& values);
CloneOptions cloneOptions(const FlagValues& values);
SetupOptions setupOptions(const FlagValues& values);

}  // namespace orvanta::cmd
