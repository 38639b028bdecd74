/*
 * Reads the clone parallelism from ORVANTA_CLONE_JOBS and builds what one run's clones share: git
 * settings read once and one SSH share, closed when the owner is destroyed.
 */
#include "cmd/clone_jobs.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.hpp"

namespace orvanta::cmd {

support::Result<int> cloneJobs() {
    const char* raw = std::getenv("ORVANTA_CLONE_JOBS");
    if (raw == nullptr) return 1;
    const std::string_view text(raw);
    int jobs = 0;
    // from_chars takes no sign or blanks, so "4" gives 4, while " 4", "4x", "0" and "17" are
    // rejected.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || jobs < 1 ||
        jobs > maxCloneJobs) {
        return support::Fail(
            support::Errorf("ORVANTA_CLONE_JOBS inválida: {} (use um número inteiro de 1 a 16)",
                            support::Quote(support::StripControl(text))));
    }
    return jobs;
}

CloneSharing::CloneSharing() {
    // Read once and held as shared const, so clone threads all see the same settings.
    options_.git = std::make_shared<const workspace::GitSettings>(workspace::ReadGitSettings());
    std::vector<std::string> parents;
    // The user's runtime folder first: private to them and emptied when they log out.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        parents.emplace_back(runtime);
    // /tmp is always added as the last parent.
    parents.emplace_back("/tmp");
    options_.ssh = std::make_shared<workspace::SshShare>(std::move(parents));
}

CloneSharing::~CloneSharing() {
    // Closing here ends the shared connections even while clone threads still hold the shared
    // pointer.
    options_.ssh->Close();
}

}  // namespace orvanta::cmd
