// A loopback GitHub for the listing benchmark: an organisation of N repositories
// (default 5,000, 100 a page) behind orgs/orvanta/repos, and a counter of the TCP
// connections at /_bench/connections. A second argument holds every answer back
// by that many milliseconds, as a distant server would. Prints its API root, then
// serves until SIGINT or SIGTERM.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testkit/fake_github.hpp"

int main(int argc, char** argv) {
    using orvanta::testkit::FakeGitHub;
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 5000;
    const long delayMs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;

    // Block the stop signals before the server threads start, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // The clone benchmarks point every clone address at a local repository; a "{n}"
    // in it becomes the repository's number, one address each.
    const char* cloneURL = std::getenv("ORVANTA_BENCH_CLONE_URL");
    std::vector<orvanta::testkit::RepoSpec> repos;
    for (long i = 0; i < count; ++i) {
        static const char* prefixes[] = {"backend-", "frontend-", "mobile-", "lib-", "infra-", "agent-", ""};
        repos.push_back({.name = prefixes[i % 7] + std::string("service-") + std::to_string(i),
                         .isPrivate = i % 3 == 0,
                         .archived = i % 50 == 0,
                         .description = "Repositório número " + std::to_string(i) + " da organização"});
        if (cloneURL != nullptr) {
            std::string url = cloneURL;
            if (const auto at = url.find("{n}"); at != std::string::npos)
                url.replace(at, 3, std::to_string(i));
            repos.back().cloneURL = repos.back().sshURL = url;
        }
    }
    FakeGitHub gh;
    gh.Paged("/orgs/orvanta/repos", FakeGitHub::RepoPages(repos));
    gh.Json("/user", R"({"login":"bench"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    // Two teams, for trying the wizard by hand: one with the first dozen
    // repositories, one without any.
    gh.Paged("/user/teams",
             {FakeGitHub::TeamsJSON({{.id = 1,
                                      .name = "Plataforma",
                                      .slug = "plataforma",
                                      .org = "orvanta",
                                      .description = "Serviços centrais",
                                      .reposCount = 12},
                                     {.id = 2, .name = "Novatos", .slug = "novatos", .org = "orvanta"}})});
    gh.Paged("/orgs/orvanta/teams/plataforma/repos",
             {FakeGitHub::ReposJSON(std::vector<orvanta::testkit::RepoSpec>(
                 repos.begin(), repos.begin() + std::min<long>(count, 12)))});
    gh.Paged("/orgs/orvanta/teams/novatos/repos", {"[]"});
    gh.Route("/_bench/connections", [&gh](const auto&) {
        return orvanta::testkit::FakeResponse{.body = std::to_string(gh.Connections()),
                                              .contentType = "text/plain"};
    });
    gh.Delay(std::chrono::milliseconds(delayMs));
    std::printf("%s\n", gh.URL().c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}
