#include "cmd/clone_jobs.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "support/text.hpp"

namespace orvanta::cmd {

support::Result<int> cloneJobs() {
    const char* raw = std::getenv("ORVANTA_CLONE_JOBS");
    if (raw == nullptr) return 1;
    const std::string_view text(raw);
    int jobs = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || jobs < 1 ||
        jobs > maxCloneJobs) {
        return support::Fail(
            support::Errorf("ORVANTA_CLONE_JOBS inválida: {} (use um número inteiro de 1 a 16)",
                            support::Quote(support::StripControl(text))));
    }
    return jobs;
}

}  // namespace orvanta::cmd
