// Measures the setup wizard while a clone runs, as a terminal sees it: the bytes
// written per spinner frame (only the spinner's line may change) and the CPU time
// the wizard uses while it waits on one clone for five seconds. GitHub is the
// tests' fake on 127.0.0.1; git is a stand-in that sleeps for the first clone.
// Usage: bench_wizard_pty [WAIT-SECONDS]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/fake_github.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"
#include "ui/wizard.hpp"

#include "pty_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvanta::testkit::FakeGitHub;

using bench::cpuTicks;
using bench::forkOnTerminal;
using bench::master;
// This is the benchmark's own record of the wizard's bytes, separate from bench::output. pump
// fills it.
std::string output;
// Points at main's VtScreen and is set before the child is forked; waitFor and fail read its text.
orvanta::testkit::VtScreen* screen = nullptr;

// Reads what the wizard writes for `d`.
void pump(std::chrono::milliseconds d) {
    // Unlike bench::settle, this reads for the whole duration and does not stop at a quiet gap.
    // Each chunk goes both to the raw byte record and to the screen emulator.
    auto end = Clock::now() + d;
    while (Clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[8192];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return;
        output.append(buf, static_cast<std::size_t>(n));
        screen->Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

// Matches against the rendered screen rather than the raw bytes, so text split across writes or
// escape sequences is still found.
bool waitFor(std::string_view text, std::chrono::milliseconds limit = 20s) {
    auto end = Clock::now() + limit;
    while (screen->Text().find(text) == std::string::npos) {
        if (Clock::now() > end) return false;
        pump(20ms);
    }
    return true;
}

void key(std::string_view bytes) {
    if (write(master, bytes.data(), bytes.size()) < 0) std::perror("write");
}

// Time on CPU of every live thread of a process, in nanoseconds (finer than the
// clock ticks of /proc/PID/stat). No thread starts or ends while a clone is waited on.
long long cpuNanos(pid_t pid) {
    // Sums the first field of each thread's schedstat, which is time on CPU in nanoseconds. A
    // thread whose file cannot be read adds nothing.
    long long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream f(task.path() / "schedstat");
        long long ns = 0;
        if (f >> ns) total += ns;
    }
    return total;
}

// Spinner frames drawn in `bytes`: each frame carries one braille glyph (U+2800..U+28FF).
std::size_t frames(std::string_view bytes) {
    std::size_t n = 0;
    // The UTF-8 form of U+2800..U+28FF is 0xE2, then 0xA0..0xA3, then one more byte. The mask
    // accepts those four second bytes, and i + 2 < size guarantees that the third byte exists.
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) == 0xE2 &&
            (static_cast<unsigned char>(bytes[i + 1]) & 0xFC) == 0xA0)
            ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int waitSeconds = argc > 1 ? std::atoi(argv[1]) : 5;
    orvanta::testkit::TempDir dir;
    orvanta::testkit::ScopedEnv env;
    env.set("HOME", dir.path().string());
    env.set("TERM", "xterm-256color");
    env.set("COLORTERM", "truecolor");
    // git's stand-in: the first clone outlasts the measurement, the others are instant.
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    // The script takes its last argument as the destination. A clone into lento-api sleeps two
    // seconds longer than the measured wait, so that clone is still running throughout. Every
    // clone ends by creating its directory.
    orvanta::testkit::WriteScript(bin / "git",
                                  "#!/bin/sh\n"
                                  "for a; do dest=\"$a\"; done\n"
                                  "case \"$dest\" in */lento-api) sleep " +
                                      std::to_string(waitSeconds + 2) +
                                      " ;; esac\n"
                                      "mkdir -p \"$dest\"\n");
    env.set("PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));

    FakeGitHub gh;
    gh.Json("/user", R"({"login":"maria"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    // One team whose repository count, 4, matches the four repositories listed for it below.
    gh.Json("/user/teams", FakeGitHub::TeamsJSON({{1, "Plataforma", "plataforma", "orvanta", "", 4}}));
    gh.Json("/orgs/orvanta/teams/plataforma/repos",
            FakeGitHub::ReposJSON({{"lento-api"}, {"web-portal"}, {"lib-ui"}, {"infra-k8s"}}));
    auto client =
        std::make_shared<orvanta::github::Client>(orvanta::github::NewClient("token", {.apiRoot = gh.URL()}));
    // Checking the token in the parent before forking confirms that the fake server answers,
    // before any time is measured.
    if (auto info = client->CheckToken(); !info) {
        std::fprintf(stderr, "fake GitHub: %s\n", info.error().Message().c_str());
        return 1;
    }

    orvanta::testkit::VtScreen vt(80, 24);
    screen = &vt;
    pid_t pid = forkOnTerminal();
    if (pid < 0) return 2;
    if (pid == 0) {
        // The child runs the wizard on the pseudo-terminal. _exit keeps it from running the
        // destructors of dir, env and gh, which belong to the parent.
        auto result = orvanta::ui::RunWizard(client, "orvanta", (dir.path() / "Projects").string(), "maria");
        _exit(result ? 0 : 1);
    }

    // On any failure the screen is printed for diagnosis, and the child is killed and reaped
    // before returning 1.
    auto fail = [pid](const char* what) {
        std::fprintf(stderr, "%s\n%s\n", what, screen->Text().c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    };
    // Enter is pressed three times to accept the welcome screen, the single team, and all four
    // preselected repositories; "0 / 4" then shows the progress screen with no clone done.
    if (!waitFor("Pressione Enter para começar")) return fail("no welcome screen");
    key("\r");
    if (!waitFor("Passo 1 / 2")) return fail("no team list");
    key("\r");
    if (!waitFor("4 selecionado(s)")) return fail("no repository list");
    key("\r");
    if (!waitFor("0 / 4")) return fail("no progress screen");
    // Skips the first frames so the measurement starts while the screen is steady.
    pump(300ms);  // past the first frames

    // Rows and both CPU counters are read immediately around the pump, so all of them cover the
    // same window.
    const auto rowsBefore = vt.Lines();
    const std::size_t start = output.size();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long cpuBefore = cpuTicks(pid);
    const long long nsBefore = cpuNanos(pid);
    pump(std::chrono::seconds(waitSeconds));
    const long long nsAfter = cpuNanos(pid);
    const long cpuAfter = cpuTicks(pid);
    const auto rowsAfter = vt.Lines();
    const std::string_view window = std::string_view(output).substr(start);

    int changed = 0;
    for (std::size_t row = 0; row < rowsAfter.size(); ++row) {
        // The row naming lento-api carries the spinner and may change; any other row that differs
        // counts against the wizard.
        if (rowsAfter[row] != rowsBefore[row] && rowsAfter[row].find("lento-api") == std::string::npos)
            ++changed;
    }
    // If the progress line no longer reads "0 / 4", the slow clone finished inside the window and
    // the measurement does not hold.
    const bool stillWaiting = vt.Text().find("0 / 4") != std::string::npos;

    // The slow clone sleeps waitSeconds + 2, so the 20 extra seconds leave room for it and the
    // remaining clones to finish.
    if (!waitFor("Setup concluído!", std::chrono::seconds(waitSeconds + 20))) return fail("no summary");
    key("q");
    int status = 0;
    pump(300ms);
    waitpid(pid, &status, 0);

    const std::size_t n = frames(window);
    const double tickMs =
        1000.0 * static_cast<double>(cpuAfter - cpuBefore) / static_cast<double>(ticksPerSecond);
    const double cpuMs = static_cast<double>(nsAfter - nsBefore) / 1e6;
    std::printf("waiting on one clone for %d s (80x24, true colour, 4 repositories in the queue)\n",
                waitSeconds);
    std::printf("spinner frames drawn:        %zu (%.1f per second)\n", n,
                static_cast<double>(n) / waitSeconds);
    std::printf("bytes written:               %zu\n", window.size());
    std::printf("bytes per spinner frame:     %.1f\n",
                n ? static_cast<double>(window.size()) / static_cast<double>(n) : 0.0);
    std::printf("other rows changed:          %d%s\n", changed,
                stillWaiting ? "" : " (the clone ended early!)");
    // Dividing ms by 10 × seconds gives the percentage of one core. For example, 25 ms over 5 s is
    // 25 / 50 = 0.5%.
    std::printf("wizard CPU while waiting:    %.1f ms (%.3f%% of one core; %.0f ms in clock ticks)\n", cpuMs,
                cpuMs / (10.0 * waitSeconds), tickMs);
    std::printf("exit status:                 %d\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    // The run passes only if no other row changed and the clone was still pending when the window
    // closed.
    return changed == 0 && stillWaiting ? 0 : 1;
}
