/*
 * Reads the parser's flag maps back as each command's option struct. A missing text flag reads as
 * one shared empty string and a missing switch as false, and neither lookup adds an entry to the
 * maps.
 */
#include "cmd/flags.hpp"

namespace orvanta::cmd {

const std::string& FlagValues::text(std::string_view name) const {
    // The string is static so that the returned reference stays valid after the call.
    static const std::string none;
    const auto it = texts_.find(name);
    return it == texts_.end() ? none : it->second;
}

bool FlagValues::isOn(std::string_view name) const {
    const auto it = switches_.find(name);
    return it != switches_.end() && it->second;
}

DoctorOptions doctorOptions(const FlagValues& values) {
    return {.area = values.text("area")};
}

WorkspaceOptions workspaceOptions(const FlagValues& values) {
    return {.basePath = values.text("base-path")};
}

ReposOptions reposOptions(const FlagValues& values) {
    return {.org = values.text("org"), .area = values.text("area")};
}

CloneOptions cloneOptions(const FlagValues& values) {
    return {.org = values.text("org"), .area = values.text("area"), .cloneAll = values.isOn("all")};
}

SetupOptions setupOptions(const FlagValues& values) {
    return {.org = values.text("org")};
}

}  // namespace orvanta::cmd
