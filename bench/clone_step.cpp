// Overhead of the clone step over a bare `git clone` of the same small local
// repository: runs both N times, interleaved, each into a fresh destination, and
// prints the medians and their difference.
//
//   bench_clone_step ORIGIN WORKDIR [N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "github/repo.hpp"
#include "workspace/clone.hpp"

// Declared here so posix_spawnp can hand git this process's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

/// `git clone -- ORIGIN DEST` spawned straight, output thrown away: the floor.
bool bareClone(const std::string& origin, const std::string& dest) {
    // The file actions give git /dev/null as stdin and stdout, and make stderr a copy of stdout,
    // so nothing git prints reaches the benchmark's output. The "--" stops an origin that starts
    // with a dash from being read as an option.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args{"git", "clone", "--", origin, dest};
    std::vector<char*> argv;
    // The strings in args must outlive argv, since argv holds pointers into them; the array ends
    // with the null pointer that posix_spawnp expects.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // rc reports only whether git could be started. Git's own result comes from the wait status,
    // and only a normal exit with code 0 counts as success.
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes the vector by value, so sorting leaves the caller's samples in their order. For example
// {3,1,2} gives 2, and {4,1,3,2} gives (2+3)/2 = 2.5.
double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ORIGIN WORKDIR [N]\n", argv[0]);
        return 2;
    }
    const std::string origin = argv[1];
    const std::string work = argv[2];
    // N defaults to 30 when it is not given.
    const int n = argc > 3 ? std::atoi(argv[3]) : 30;

    std::vector<double> bare, step;
    // The two clones alternate within each run, so drift in disk or cache state affects both
    // series alike. Each run uses its own index, r<i>, so no run clones into an existing
    // destination.
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        if (!bareClone(origin, work + "/bare/r" + std::to_string(i))) {
            std::fprintf(stderr, "git clone failed\n");
            return 1;
        }
        bare.push_back(msSince(start));

        orvanta::areas::Repo repo;
        repo.Name = "r" + std::to_string(i);
        repo.Area = "backend";
        repo.CloneURL = origin;
        // The clock restarts only after the Repo is filled in, so only CloneRepo is timed. The
        // time is recorded before the outcome is checked.
        start = Clock::now();
        auto outcome = orvanta::workspace::CloneRepo(work + "/step", repo);
        step.push_back(msSince(start));
        if (outcome.status != orvanta::workspace::CloneStatus::Cloned) {
            std::fprintf(stderr, "clone step failed: %s\n", outcome.Failure().Message().c_str());
            return 1;
        }
    }
    const double b = medianMs(bare), s = medianMs(step);
    std::printf("runs: %d each\n", n);
    std::printf("bare git clone: median %.2f ms\n", b);
    std::printf("clone step:     median %.2f ms\n", s);
    // This is the difference of the two medians, not the median of the per-run differences.
    std::printf("overhead:       %.2f ms (target < 5 ms)\n", s - b);
    return 0;
}
