// RunWizard end to end: a child of this test runs it on a pseudo-terminal that is
// its controlling terminal, as the program would; the test types the keys and
// reads the screen back. GitHub is the fake one on 127.0.0.1; the clones are real
// git clones of a bare repository made here.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "testkit/fake_github.hpp"
#include "testkit/gate.hpp"
#include "testkit/git_fixture.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"
#include "tui/program.hpp"
#include "ui/wizard.hpp"

namespace orvanta::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// RunWizard in a forked child whose controlling terminal is a new
/// pseudo-terminal; the counts come back through a pipe as "C S F", a failure
/// as "erro: TEXT".
class WizardInPty {
public:
    WizardInPty(std::shared_ptr<github::Client> client, const std::string& basePath, int cols, int rows,
                int jobs = 1)
        : screen_(cols, rows) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ < 0) throw std::runtime_error("forkpty");
        if (pid_ == 0) {
            ::close(fds[0]);
            auto result = RunWizard(client, "orvanta", basePath, "maria", jobs);
            std::string out = result ? fmt::format("{} {} {}{}", result->Cloned, result->Skipped,
                                                   result->Failed, result->Canceled ? " cancelado" : "")
                                     : "erro: " + result.error().Message();
            [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        result_ = fds[0];
    }

    ~WizardInPty() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(result_);
    }

    void key(std::string_view name) {
        std::string bytes = name == "enter"    ? "\r"
                            : name == "down"   ? "\x1b[B"
                            : name == "up"     ? "\x1b[A"
                            : name == "esc"    ? "\x1b"
                            : name == "ctrl+c" ? "\x03"
                                               : std::string(name);
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        pump(60ms);  // a lone ESC settles after its short wait
    }

    void pump(std::chrono::milliseconds d) {
        auto until = Clock::now() + d;
        do {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char buf[8192];
                ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) screen_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
            }
        } while (Clock::now() < until);
    }

    bool waitFor(std::string_view text, std::chrono::milliseconds timeout = 20s) {
        auto until = Clock::now() + timeout;
        while (screen_.Text().find(text) == std::string::npos) {
            if (Clock::now() > until) return false;
            pump(20ms);
        }
        return true;
    }

    /// Waits until `pred` holds for the screen's lines.
    template <class Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 20s) {
        auto until = Clock::now() + timeout;
        while (!pred(screen_.Lines())) {
            if (Clock::now() > until) return false;
            pump(20ms);
        }
        return true;
    }

    /// Waits for the child to end and returns what RunWizard returned.
    std::string result(std::chrono::milliseconds timeout = 20s) {
        auto until = Clock::now() + timeout;
        while (!exited_ && Clock::now() < until) {
            pump(20ms);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
        }
        if (!exited_) return "(still running)";
        // The child held the terminal's only other end: its last bytes are read to
        // the end, which the master reports once they are all taken.
        for (auto drained = Clock::now() + 10s; Clock::now() < drained;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[8192];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            screen_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        std::string out;
        char buf[512];
        for (ssize_t n; (n = ::read(result_, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

    bool alive() {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    const testkit::VtScreen& screen() const { return screen_; }
    std::vector<std::string> lines() const { return screen_.Lines(); }

private:
    testkit::VtScreen screen_;
    pid_t pid_ = -1;
    int master_ = -1;
    int result_ = -1;
    bool exited_ = false;
};

class WizardRun : public testkit::GitTest {
protected:
    void SetUp() override {
        GitTest::SetUp();
        if (HasFatalFailure()) return;
        auto& env = home.env();
        env.set("TERM", "xterm-256color");
        // Nothing may answer git's questions but the terminal: no helper program,
        // no proxy, and prompts left as git has them by default.
        for (const char* name :
             {"GIT_ASKPASS", "SSH_ASKPASS", "GIT_TERMINAL_PROMPT", "GIT_SSH_COMMAND", "http_proxy",
              "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            env.unset(name);
        base = (home.path() / "Projects").string();
        gh.Json("/user", R"({"login":"maria"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    }

    /// The client, signed in as the handler would leave it: CheckToken ran.
    std::shared_ptr<github::Client> signedIn() {
        auto client = std::make_shared<github::Client>(github::NewClient("token", {.apiRoot = gh.URL()}));
        auto info = client->CheckToken();
        EXPECT_TRUE(info) << info.error().Message();
        return client;
    }

    /// A team's repository list whose SSH addresses are `addresses` (name → address).
    static std::string reposJSON(const std::vector<testkit::RepoSpec>& specs,
                                 const std::map<std::string, std::string>& addresses) {
        std::string json = testkit::FakeGitHub::ReposJSON(specs);
        for (const auto& [name, address] : addresses) {
            const std::string from = "\"git@github.com:orvanta/" + name + ".git\"";
            json.replace(json.find(from), from.size(), "\"" + address + "\"");
        }
        return json;
    }

    /// A git smart-HTTP address on the fake GitHub answered by `handler`.
    std::string httpRepo(const std::string& name, testkit::FakeGitHub::Handler handler) {
        gh.Route("/orvanta/" + name + ".git/info/refs", std::move(handler));
        return gh.URL() + "orvanta/" + name + ".git";
    }

    /// An answer (a 404) held back until the test opens `held`: the clone that asks
    /// for it runs until then.
    testkit::FakeGitHub::Handler heldNotFound() {
        return [gate = held](const testkit::FakeRequest&) {
            gate->Wait();
            return testkit::FakeResponse{404, "not found", {}, "text/plain"};
        };
    }
    /// The team query answers `body` only once the test opens `held`.
    void holdTeamQuery(std::string body) {
        gh.Route("/user/teams", [gate = held, body = std::move(body)](const testkit::FakeRequest&) {
            gate->Wait();
            return testkit::FakeResponse{200, body};
        });
    }

    // A failed test must not leave the server's thread waiting.
    void TearDown() override { held->Open(); }

    std::shared_ptr<testkit::Gate> held = std::make_shared<testkit::Gate>();
    testkit::FakeGitHub gh;
    std::string base;
};

TEST_F(WizardRun, WelcomeTeamRepositoriesProgressSummaryAndTheCounts) {
    gh.Json("/user/teams", testkit::FakeGitHub::TeamsJSON({
                               {1, "Plataforma", "plataforma", "orvanta", "Time de plataforma", 3},
                               {2, "Web", "web", "orvanta", "", 5},
                               {3, "Fora", "fora", "acme", "", 1},
                           }));
    const std::string lento = httpRepo("lento", heldNotFound());
    gh.Json("/orgs/orvanta/teams/web/repos",
            reposJSON({{"web-portal"}, {"site-antigo", false, true}, {"pedidos-api"}, {"lib-ui"}, {"lento"}},
                      {{"web-portal", origin},
                       {"site-antigo", origin},
                       {"pedidos-api", origin},
                       {"lib-ui", origin},
                       {"lento", lento}}));
    fs::create_directories(fs::path(base) / "orvanta" / "backend" / "pedidos-api");

    WizardInPty wizard(signedIn(), base, 100, 24);
    ASSERT_TRUE(wizard.waitFor("Pressione Enter para começar")) << wizard.screen().Text();
    EXPECT_TRUE(wizard.screen().AltScreen());
    EXPECT_NE(wizard.screen().Text().find("Olá, maria! ✓ Autenticado"), std::string::npos);

    wizard.key("enter");
    ASSERT_TRUE(wizard.waitFor("Passo 1 / 2  —  Selecione seu time")) << wizard.screen().Text();
    ASSERT_TRUE(wizard.waitFor("    Web  5 repos"));
    EXPECT_EQ(wizard.screen().Text().find("Fora"), std::string::npos);  // another organisation's team

    wizard.key("down");
    ASSERT_TRUE(wizard.waitFor(" ▶  Web  5 repos"));
    wizard.key("enter");
    ASSERT_TRUE(wizard.waitFor("Passo 2 / 2  —  Web")) << wizard.screen().Text();
    ASSERT_TRUE(wizard.waitFor("  5 repositórios  •  4 selecionado(s)"));
    auto lines = wizard.lines();
    EXPECT_EQ(lines[4], " ▶  [✓] web-portal [frontend]");
    EXPECT_EQ(lines[5], "     [ ] site-antigo [arquivado] [misc]");
    EXPECT_EQ(lines[6], "     [✓] pedidos-api [backend]");

    wizard.key("enter");
    ASSERT_TRUE(wizard.waitFor("3 / 4")) << wizard.screen().Text();
    lines = wizard.lines();
    EXPECT_EQ(lines[1], "Clonando  —  Web");
    EXPECT_EQ(lines[3], "  ✓ web-portal");
    EXPECT_EQ(lines[4], "  = pedidos-api (já existe)");
    EXPECT_EQ(lines[5], "  ✓ lib-ui");
    EXPECT_TRUE(lines[6].ends_with("  lento")) << lines[6];  // the spinner turns before it
    EXPECT_EQ(lines[8], "  3 / 4");
    held->Open();

    ASSERT_TRUE(wizard.waitFor("Setup concluído!")) << wizard.screen().Text();
    EXPECT_TRUE(wizard.waitFor("✓ 2 repo(s) clonado(s)"));
    EXPECT_TRUE(wizard.waitFor("= 1 já existia(m)"));
    EXPECT_TRUE(wizard.waitFor("✗ 1 com erro"));
    wizard.key("down");  // any key ends the summary
    EXPECT_EQ(wizard.result(), "2 1 1");
    EXPECT_FALSE(wizard.screen().AltScreen());

    const fs::path ws = fs::path(base) / "orvanta";
    EXPECT_TRUE(fs::exists(ws / "frontend" / "web-portal" / "README.md"));
    EXPECT_TRUE(fs::exists(ws / "libs" / "lib-ui" / "README.md"));
    EXPECT_FALSE(fs::exists(ws / "backend" / "pedidos-api" / "README.md"));
    EXPECT_FALSE(fs::exists(ws / "misc" / "site-antigo"));
}

TEST_F(WizardRun, AFailedTeamQueryShowsEveryLineOfItsTextAndReturnsZeroCounts) {
    // The team query waits for its answer until the test lets it go.
    holdTeamQuery("[]");
    WizardInPty wizard(signedIn(), base, 100, 24);
    ASSERT_TRUE(wizard.waitFor("Pressione Enter para começar"));
    wizard.key("enter");
    ASSERT_TRUE(wizard.waitFor("Carregando seus times..."));
    // A stray key does not interrupt the query.
    for (const char* k : {"esc", "q"}) wizard.key(k);
    EXPECT_TRUE(wizard.alive());
    held->Open();

    ASSERT_TRUE(wizard.waitFor("q para sair")) << wizard.screen().Text();
    const std::vector<std::string> want = {
        "",
        "  Erro",
        "",
        "  nenhum time retornado pela API.",
        "",
        "  Possível causa: token sem permissão para listar times.",
        "",
        "    Token clássico:     escopo 'read:org' obrigatório",
        "    Token fine-grained: Organization → Members: Read",
        "                        Resource owner deve ser a org 'orvanta' (não sua conta pessoal)",
        "",
        "  q para sair",
    };
    auto lines = wizard.lines();
    lines.resize(want.size());
    EXPECT_EQ(lines, want);
    wizard.key("q");
    EXPECT_EQ(wizard.result(), "0 0 0");
}

TEST_F(WizardRun, ACloneThatNeedsAPasswordFailsAtOnceWithGitsMessage) {
    gh.Json("/user/teams",
            testkit::FakeGitHub::TeamsJSON({{1, "Plataforma", "plataforma", "orvanta", "", 2}}));
    const std::string secreto = httpRepo("secreto", [](const testkit::FakeRequest&) {
        return testkit::FakeResponse{401, "", {{"WWW-Authenticate", "Basic realm=\"GitHub\""}}, "text/plain"};
    });
    const std::string lento = httpRepo("lento", heldNotFound());
    gh.Json("/orgs/orvanta/teams/plataforma/repos",
            reposJSON({{"secreto"}, {"lento"}}, {{"secreto", secreto}, {"lento", lento}}));

    WizardInPty wizard(signedIn(), base, 100, 24);
    ASSERT_TRUE(wizard.waitFor("Pressione Enter para começar"));
    wizard.key("enter");
    ASSERT_TRUE(wizard.waitFor("Passo 1 / 2"));
    wizard.key("enter");
    ASSERT_TRUE(wizard.waitFor("2 selecionado(s)"));
    wizard.key("enter");

    // git asks nobody for the password (nobody would answer): the failure is on the
    // progress screen while the next clone still runs, in git's own words.
    ASSERT_TRUE(wizard.waitFor("✗ secreto")) << wizard.screen().Text();
    auto lines = wizard.lines();
    EXPECT_EQ(lines[3], "  ✗ secreto");
    // git's output sits under the entry, up to the running clone.
    std::string failure;
    std::size_t row = 4;
    for (; row < lines.size() && !lines[row].ends_with("  lento"); ++row) failure += lines[row] + "\n";
    EXPECT_LT(row, lines.size()) << "the next clone runs";
    EXPECT_NE(failure.find("fatal: could not read Username for 'http://127.0.0.1:"), std::string::npos)
        << failure;
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("Username for")) << line;

    held->Open();
    ASSERT_TRUE(wizard.waitFor("✗ 2 com erro")) << wizard.screen().Text();
    wizard.key("q");
    EXPECT_EQ(wizard.result(), "0 0 2");
}

TEST_F(WizardRun, SideBySideClonesNeverRunMoreThanAsked) {
    const testkit::LoggingGit git(home);
    gh.Json("/user/teams",
            testkit::FakeGitHub::TeamsJSON({{1, "Plataforma", "plataforma", "orvanta", "", 8}}));
    std::vector<testkit::RepoSpec> specs;
    for (int i = 0; i < 8; ++i)
        specs.push_back({.name = "svc-" + std::to_string(i) + "-api", .sshURL = origin});
    gh.Json("/orgs/orvanta/teams/plataforma/repos", testkit::FakeGitHub::ReposJSON(specs));

    WizardInPty wizard(signedIn(), base, 100, 24, 4);
    ASSERT_TRUE(wizard.waitFor("Pressione Enter para começar"));
    wizard.key("enter");
    ASSERT_TRUE(wizard.waitFor("Passo 1 / 2"));
    wizard.key("enter");
    ASSERT_TRUE(wizard.waitFor("8 selecionado(s)"));
    wizard.key("enter");

    // The first four turn their spinners together; the others wait their turn.
    auto spinning = [](const std::vector<std::string>& lines) {
        int n = 0;
        for (const auto& line : lines) {
            if (line.ends_with("-api") && line.find("·") == std::string::npos &&
                line.find("✓") == std::string::npos)
                ++n;
        }
        return n;
    };
    ASSERT_TRUE(wizard.waitUntil([&](const auto& lines) { return spinning(lines) == 4; }))
        << wizard.screen().Text();
    auto lines = wizard.lines();
    EXPECT_EQ(lines[7], "  · svc-4-api");
    EXPECT_EQ(lines[12], "  0 / 8");

    ASSERT_TRUE(wizard.waitFor("Setup concluído!")) << wizard.screen().Text();
    EXPECT_TRUE(wizard.waitFor("✓ 8 repo(s) clonado(s)"));
    wizard.key("q");
    EXPECT_EQ(wizard.result(), "8 0 0");

    EXPECT_EQ(git.PeakRunning(8), 4);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(
            fs::is_directory(fs::path(base) / "orvanta" / "backend" / ("svc-" + std::to_string(i) + "-api")));
}

TEST_F(WizardRun, CtrlCEndsAWaitAtOnceAndQAndEscDoNot) {
    // Neither answer ever comes: only a cancelled query lets the run end.
    holdTeamQuery("[]");
    {
        WizardInPty wizard(signedIn(), base, 100, 24);
        ASSERT_TRUE(wizard.waitFor("Pressione Enter para começar"));
        wizard.key("enter");
        ASSERT_TRUE(wizard.waitFor("Carregando seus times..."));
        // esc first: a slow reader may join it to the next byte as one alt+ key,
        // which q can afford and ctrl+c cannot.
        wizard.key("esc");
        wizard.key("q");
        EXPECT_TRUE(wizard.alive()) << "q and esc are ignored while loading";
        wizard.key("ctrl+c");
        EXPECT_EQ(wizard.result(10s), "0 0 0 cancelado");
    }

    // While cloning: the first clone has ended, the second waits for its server;
    // one after the other, and side by side (the runner's own threads).
    gh.Json("/user/teams",
            testkit::FakeGitHub::TeamsJSON({{1, "Plataforma", "plataforma", "orvanta", "", 2}}));
    const std::string lento = httpRepo("lento", heldNotFound());
    gh.Json("/orgs/orvanta/teams/plataforma/repos",
            reposJSON({{"pronto"}, {"lento"}}, {{"pronto", origin}, {"lento", lento}}));
    auto asked = [&] {
        int n = 0;
        for (const auto& r : gh.Requests()) n += r.path == "/orvanta/lento.git/info/refs";
        return n;
    };
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        const std::string into = (home.path() / ("Projects-" + std::to_string(jobs))).string();
        WizardInPty wizard(signedIn(), into, 100, 24, jobs);
        ASSERT_TRUE(wizard.waitFor("Pressione Enter para começar"));
        wizard.key("enter");
        ASSERT_TRUE(wizard.waitFor("Passo 1 / 2"));
        wizard.key("enter");
        ASSERT_TRUE(wizard.waitFor("2 selecionado(s)"));
        const int before = asked();
        wizard.key("enter");
        ASSERT_TRUE(wizard.waitFor("✓ pronto")) << wizard.screen().Text();
        // git has asked the server for the repository that it will never get.
        for (auto until = Clock::now() + 20s; asked() == before && Clock::now() < until;) wizard.pump(20ms);
        ASSERT_GT(asked(), before);
        wizard.key("esc");
        wizard.key("q");
        EXPECT_TRUE(wizard.alive()) << "esc and q are ignored while cloning";
        wizard.key("ctrl+c");
        // The counts so far come back; the unfinished clone leaves no folder behind.
        EXPECT_EQ(wizard.result(10s), "1 0 0 cancelado");
        EXPECT_TRUE(fs::is_directory(fs::path(into) / "orvanta" / "misc" / "pronto"));
        EXPECT_FALSE(fs::exists(fs::path(into) / "orvanta" / "misc" / "lento"));
    }
}

TEST_F(WizardRun, AQueryLeftRunningByAFailedTerminalIsCancelledAndJoined) {
    // The team query's answer never comes while the run lives.
    holdTeamQuery(testkit::FakeGitHub::TeamsJSON({{1, "Plataforma", "plataforma", "orvanta", "", 1}}));
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 24;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    testkit::VtScreen screen(100, 24);
    auto waitFor = [&](std::string_view text) {
        const auto until = Clock::now() + 20s;
        while (screen.Text().find(text) == std::string::npos && Clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[8192];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) screen.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        return screen.Text().find(text) != std::string::npos;
    };

    std::shared_ptr<github::Client> client = signedIn();
    const std::weak_ptr<github::Client> watch = client;
    auto run = std::async(std::launch::async, [&, lent = client]() mutable {
        return RunWizard(std::move(lent), "orvanta", base, "maria", {.altScreen = true, .ttyFd = slave});
    });
    ASSERT_TRUE(waitFor("Pressione Enter para começar")) << screen.Text();
    ASSERT_EQ(::write(master, "\r", 1), 1);
    ASSERT_TRUE(waitFor("Carregando seus times...")) << screen.Text();
    // The terminal goes away while the team query waits for its answer.
    ::close(master);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().Message().find("terminal"), std::string::npos) << result.error().Message();
    // The query was cancelled and its worker joined: nothing holds the client.
    client.reset();
    EXPECT_TRUE(watch.expired());
    ::close(slave);
}

}  // namespace
}  // namespace orvanta::ui
