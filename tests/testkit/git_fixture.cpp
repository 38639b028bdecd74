/*
 * Sets up the git test harness. Each suite makes one bare repository in a shared temporary folder.
 * Each test points git's global configuration at a file in its own temporary home and turns the
 * system configuration off. LoggingGit puts a shell script named git at the front of PATH; the
 * script logs when each clone starts and ends, in nanoseconds. PeakRunning replays that log to
 * find how many clones overlapped.
 */
#include "testkit/git_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

namespace orvanta::testkit {

void GitTest::SetUpTestSuite() {
    suite = std::make_unique<TempDir>();
    // An empty origin here makes every test's SetUp fail its assertion instead of running against
    // a missing repository.
    origin = MakeOriginRepo(suite->path());
}

void GitTest::TearDownTestSuite() {
    suite.reset();
    origin.clear();
}

void GitTest::SetUp() {
    ASSERT_FALSE(origin.empty()) << "the suite's bare repository could not be made";
    const auto config = home.path() / ".gitconfig";
    std::ofstream(config) << TestGitConfig;
    // With both variables set, git reads only the file written just above.
    home.env().set("GIT_CONFIG_GLOBAL", config.string());
    home.env().set("GIT_CONFIG_NOSYSTEM", "1");
}

LoggingGit::LoggingGit(TempHome& home) : log_(home.path() / "git.log") {
    const auto bin = home.path() / "fake-bin";
    std::filesystem::create_directories(bin);
    WriteScript(bin / "git",
                "#!/bin/sh\n"
                "[ \"$1\" = clone ] || exit 1\n"
                "echo \"start $(date +%s%N)\" >>'" +
                    log_.string() +
                    "'\n"
                    "sleep 1\n"
                    "for a; do dest=$a; done\n"
                    "mkdir -p \"$dest\"\n"
                    "echo \"end $(date +%s%N)\" >>'" +
                    log_.string() + "'\n");
    const char* path = std::getenv("PATH");
    // When PATH is unset, a minimal system path follows the script folder so that sh, date, sleep
    // and mkdir still resolve.
    home.env().set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

int LoggingGit::PeakRunning(int clones) const {
    std::vector<std::pair<long long, int>> events;  // time, +1 start / -1 end
    std::ifstream in(log_);
    std::string kind;
    long long at = 0;
    while (in >> kind >> at) events.emplace_back(at, kind == "start" ? 1 : -1);
    // An unfinished clone, with a start but no end, gives the wrong count, so -1 is returned
    // rather than a peak.
    if (events.size() != static_cast<std::size_t>(2 * clones)) return -1;
    // Pairs compare time first and then step, so -1 comes before +1 at equal times; one clone
    // ending at the same instant another starts counts as 1, not 2.
    std::sort(events.begin(), events.end());  // an end sorts before a start at the same instant
    int running = 0, peak = 0;
    // Example: start 100, start 150, end 200, end 250 gives running counts 1, 2, 1, 0, so peak is
    // 2.
    for (const auto& [when, step] : events) peak = std::max(peak, running += step);
    return peak;
}

}  // namespace orvanta::testkit
