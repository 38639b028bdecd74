#include "workspace/git_settings.hpp"

#include <cstdlib>
#include <string>

#include "support/process.hpp"
#include "support/text.hpp"

namespace orvanta::workspace {

bool GitSettings::Rewrites(std::string_view address) const {
    for (const auto& prefix : insteadOf)
        if (address.starts_with(prefix)) return true;
    return false;
}

GitSettings ReadGitSettings() {
    GitSettings chose;
    chose.sshCommand = std::getenv("GIT_SSH_COMMAND") != nullptr || std::getenv("GIT_SSH") != nullptr;
    chose.lowSpeed = std::getenv("GIT_HTTP_LOW_SPEED_LIMIT") != nullptr ||
                     std::getenv("GIT_HTTP_LOW_SPEED_TIME") != nullptr;
    // From "/", so that the configuration of a repository around the current folder,
    // which a clone does not read, is left out.
    auto run = support::RunProcess(
        "git",
        {"-C", "/", "config", "-z", "--get-regexp",
         R"(^(core\.sshcommand|http\.lowspeedlimit|http\.lowspeedtime|url\..*\.insteadof)$)"},
        {.newSession = true, .maxOutput = 64 * 1024});
    if (!run.status) return chose;
    // Records end in NUL; the key, lower-cased by git but for the <base> of a
    // url.<base>.insteadof, ends at the record's first newline.
    std::string_view rest = run.output;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string_view record = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t nl = record.find('\n');
        const std::string_view key = record.substr(0, nl);
        const std::string_view value = nl == std::string_view::npos ? "" : record.substr(nl + 1);
        if (key == "core.sshcommand" && !support::TrimSpace(value).empty()) chose.sshCommand = true;
        if (key.starts_with("http.lowspeed")) chose.lowSpeed = true;
        if (key.starts_with("url.") && key.ends_with(".insteadof") && !value.empty())
            chose.insteadOf.emplace_back(value);
    }
    return chose;
}

}  // namespace orvanta::workspace
