// The built binary's "repos clone" by area or everything, against the fake GitHub
// and real git cloning bare repositories that the test makes.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/children.hpp"
#include "testkit/fake_github.hpp"
#include "testkit/git_fixture.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testkit::FakeGitHub;
using testkit::RepoSpec;

// Every run's stdout begins with this heading and the loading line for the default org orvanta;
// tests compare whole outputs as kHead plus the rest.
const std::string kHead =
    "\n   Orvanta — Clonar Repositórios   \n\nCarregando repositórios da org orvanta...\n";

/// A signed-in HOME whose workspace is empty, the fake GitHub as the API, and one
/// bare repository with a commit that every listed repository may point at.
class ReposCloneCli : public testkit::GitTest {
protected:
    void SetUp() override {
        // The base fixture makes origin, the bare repository the listings point at; after a fatal
        // failure there, signing in would have nothing to clone from, so SetUp stops.
        GitTest::SetUp();
        if (HasFatalFailure()) return;
        testkit::SignInAt(home, gh, "tok-e2e");
        // Clones are expected below HOME in Documents/Projects/orvanta, one folder per area, which
        // is where cloned() and entries() look.
        base = home.path() / "Documents" / "Projects" / "orvanta";
        // This path is never created, so a clone from it fails with git's "does not exist"
        // message, as the first test's expected output shows.
        missing = (home.path() / "sumiu.git").string();
    }

    testkit::RunOutput run(std::vector<std::string> args, std::string jobs = "") {
        // The command runs as a user without an entry, with colour off; a non-empty jobs sets
        // ORVANTA_CLONE_JOBS, and an empty one leaves that variable unset here.
        auto cli = testkit::CliAsStranger(std::move(args));
        testkit::RunSpec job;
        job.args = std::move(cli.args);
        job.env = {{"NO_COLOR", "1"}};
        if (!jobs.empty()) job.env["ORVANTA_CLONE_JOBS"] = jobs;
        job.timeout = std::chrono::seconds(30);
        auto r = testkit::Run(cli.program, job);
        // EXPECT, not ASSERT, so the caller's own checks still run on whatever the timed-out run
        // printed.
        EXPECT_FALSE(r.timedOut);
        return r;
    }
    std::unique_ptr<testkit::PtySession> runInTerminal(std::vector<std::string> args) {
        auto cli = testkit::CliAsStranger(std::move(args));
        // Unlike run(), colour is on here: NO_COLOR is removed and true colour is announced, so
        // the selector and wizard screens can be checked cell by cell.
        return std::make_unique<testkit::PtySession>(
            testkit::PtySpec{.program = std::move(cli.program),
                             .args = std::move(cli.args),
                             .env = {{"COLORTERM", "truecolor"}, {"NO_COLOR", std::nullopt}}});
    }
    bool cloned(const std::string& area, const std::string& name) const {
        // A folder alone does not count: README.md must be a regular file inside it, so an empty
        // or half-made clone fails this check.
        return fs::is_regular_file(base / area / name / "README.md");
    }
    /// Puts first on PATH a stand-in git whose "clone" runs `body` with $dest set
    /// to the folder it was asked to clone into; any other git command fails, as
    /// `git config` of an unset key does.
    void standInGit(const std::string& body) {
        const auto bin = home.path() / "stand-in";
        fs::create_directories(bin);
        // The loop leaves dest at the last argument, the destination of the clone call; any first
        // argument other than clone exits 1.
        testkit::WriteScript(bin / "git",
                             "#!/bin/sh\n[ \"$1\" = clone ] || exit 1\nfor a; do dest=$a; done\n" + body);
        // Prepended, so this git shadows the real one while mkdir, yes and head stay reachable; it
        // stays for later runs from this HOME until PATH is set back.
        home.env().set("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    /// Every entry of an area folder, hidden ones included.
    std::vector<std::string> entries(const std::string& area) const {
        std::vector<std::string> names;
        // Hidden entries are listed too, so a leftover temporary clone or lock beside the
        // repositories shows up in the comparison.
        for (const auto& e : fs::directory_iterator(base / area))
            names.push_back(e.path().filename().string());
        // Sorted, so the comparison does not depend on the order the filesystem returns.
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeGitHub gh;
    fs::path base;
    std::string missing;
};

TEST_F(ReposCloneCli, AllClonesEverythingInListingOrderThenSkipsWhatIsThere) {
    // The area comes from the name: infra-k8s lands in infra, the -api and -service names in
    // backend, portal-web in frontend. negado-api has a working HTTPS address but a missing SSH
    // one, so it fails.
    std::vector<RepoSpec> repos = {
        {.name = "infra-k8s", .sshURL = origin},
        // The SSH address wins when there is one.
        {.name = "pagamentos-api", .cloneURL = missing, .sshURL = origin},
        {.name = "legado-service", .archived = true, .sshURL = origin},
        // No SSH address: the HTTPS one.
        {.name = "portal-web", .cloneURL = origin, .sshURL = ""},
        {.name = "negado-api", .cloneURL = origin, .sshURL = missing},
    };
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});
    // The archived repository is still cloned: --all takes every listed repository, archived or
    // not.
    auto first = run({"repos", "clone", "--all"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // Clones are reported in listing order, and a failed one shows git's own message indented on
    // the next line; an error still leaves the status at 0.
    EXPECT_EQ(first.out, kHead +
                             "\nClonando 5 repositório(s)...\n\n"
                             "  Clonando infra-k8s... ✓\n"
                             "  Clonando pagamentos-api... ✓\n"
                             "  Clonando legado-service... ✓\n"
                             "  Clonando portal-web... ✓\n"
                             "  Clonando negado-api... ✗\n"
                             "    fatal: repository '" +
                             missing +
                             "' does not exist\n"
                             "\nResumo:\n"
                             "  ✓ 4 clonado(s)\n"
                             "  = 0 pulado(s)\n"
                             "  ✗ 1 com erro\n");
    EXPECT_TRUE(cloned("infra", "infra-k8s"));
    EXPECT_TRUE(cloned("backend", "pagamentos-api"));
    EXPECT_TRUE(cloned("backend", "legado-service"));
    EXPECT_TRUE(cloned("frontend", "portal-web"));
    // The failed clone leaves nothing at its destination.
    EXPECT_FALSE(fs::exists(base / "backend" / "negado-api"));

    // Without the failing repository the second run has nothing to clone: each folder already
    // exists, so all four are skipped, and with no failure the summary has no error line.
    repos.pop_back();
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});
    auto again = run({"repos", "clone", "--all"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, kHead +
                             "\nClonando 4 repositório(s)...\n\n"
                             "  = infra-k8s (já clonado)\n"
                             "  = pagamentos-api (já clonado)\n"
                             "  = legado-service (já clonado)\n"
                             "  = portal-web (já clonado)\n"
                             "\nResumo:\n"
                             "  ✓ 0 clonado(s)\n"
                             "  = 4 pulado(s)\n");
}

TEST_F(ReposCloneCli, ClonesSideBySidePrintExactlyWhatOneAtATimePrints) {
    std::vector<RepoSpec> repos;
    // Eight repositories give the side-by-side modes more clones than one at a time would run.
    for (int i = 0; i < 8; ++i)
        repos.push_back({.name = "svc-" + std::to_string(i) + "-api", .sshURL = origin});
    // svc-3-api fails, ../fora is refused as a name, and the repeated svc-1-api is skipped the
    // second time, so the output mixes all three outcomes.
    repos[3].sshURL = missing;
    repos.push_back({.name = "../fora", .sshURL = origin});
    // Names are unique within an organisation; a listing that repeats one must still
    // not clone twice into one folder.
    repos.push_back({.name = "svc-1-api", .sshURL = origin});
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});

    // The one-job run is the reference: with 4 or 16 jobs the output must be byte for byte the
    // same, so lines have to come out in listing order whatever order the clones finish in.
    auto one = run({"repos", "clone", "--all"}, "1");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_THAT(one.out, HasSubstr("  = svc-1-api (já clonado)\n"));
    // The workspace is emptied before each run, so every run starts from nothing and the outputs
    // are comparable.
    fs::remove_all(base);
    for (const char* jobs : {"4", "16"}) {
        auto many = run({"repos", "clone", "--all"}, jobs);
        EXPECT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(many.out, one.out) << "ORVANTA_CLONE_JOBS=" << jobs;
        EXPECT_EQ(many.err, one.err);
        EXPECT_TRUE(cloned("backend", "svc-7-api"));
        fs::remove_all(base);
    }
}

TEST_F(ReposCloneCli, NoMoreClonesRunAtOnceThanAsked) {
    const testkit::LoggingGit git(home);
    std::vector<RepoSpec> repos;
    for (int i = 0; i < 8; ++i)
        repos.push_back({.name = "svc-" + std::to_string(i) + "-api", .sshURL = origin});
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});

    // Eight clones with four jobs allowed: PeakRunning is compared with 4 exactly, so the run must
    // reach the limit and never pass it.
    auto r = run({"repos", "clone", "--all"}, "4");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  ✓ 8 clonado(s)\n"));
    EXPECT_EQ(git.PeakRunning(8), 4);
}

TEST_F(ReposCloneCli, AnInvalidJobCountIsRefusedBeforeAnything) {
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "svc-api", .sshURL = origin}})});
    // Refused are zero, 17, a word, trailing junk, a negative and a leading space; only a plain
    // number from 1 to 16 passes.
    for (const char* jobs : {"0", "17", "dois", "4x", "-1", " 4"}) {
        auto r = run({"repos", "clone", "--all"}, jobs);
        EXPECT_NE(r.status, 0) << jobs;
        EXPECT_THAT(r.err, HasSubstr("ORVANTA_CLONE_JOBS")) << jobs;
        EXPECT_THAT(r.err, HasSubstr("de 1 a 16")) << jobs;
        EXPECT_EQ(r.out, "") << jobs;
        // The refusal comes before any output or clone: stdout stays empty and no folder is made.
        EXPECT_FALSE(fs::exists(base / "backend" / "svc-api")) << jobs;
        // The wizard's mode too, before its token check.
        auto wizard = run({"repos", "clone"}, jobs);
        EXPECT_NE(wizard.status, 0) << jobs;
        EXPECT_THAT(wizard.err, HasSubstr("ORVANTA_CLONE_JOBS")) << jobs;
    }
    // No request reached the fake GitHub in either mode, so the check precedes the listing.
    EXPECT_TRUE(gh.Requests().empty());
}

TEST_F(ReposCloneCli, AnUnknownGitProtocolIsRefusedBeforeAnything) {
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "svc-api", .sshURL = origin}})});
    // Only the exact lowercase names pass: empty, upper case, another scheme and a trailing space
    // are refused, and the error quotes the value as it was given.
    for (const char* protocol : {"", "HTTPS", "http", "git", "ssh "}) {
        // Set on the HOME's environment, so it holds for every run below until it is set again.
        home.env().set("ORVANTA_GIT_PROTOCOL", protocol);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"repos", "clone", "--all"},
                                                     std::vector<std::string>{"repos", "clone"}}) {
            auto r = run(args);
            EXPECT_NE(r.status, 0) << protocol;
            EXPECT_THAT(r.err, HasSubstr("ORVANTA_GIT_PROTOCOL inválida: \"" + std::string(protocol) +
                                         "\" (use ssh ou https)"))
                << protocol;
            EXPECT_EQ(r.out, "") << protocol;
        }
    }
    // Neither mode cloned anything or called the API for any of the refused values.
    EXPECT_FALSE(fs::exists(base / "backend" / "svc-api"));
    EXPECT_TRUE(gh.Requests().empty());
    // Named: the default.
    home.env().set("ORVANTA_GIT_PROTOCOL", "ssh");
    auto r = run({"repos", "clone", "--all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cloned("backend", "svc-api"));
}

TEST_F(ReposCloneCli, RefusedNamesAndAreaFoldersFailOnTheirOwnLines) {
    // Each repository has only an HTTPS address, so the clone uses origin directly.
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({
                                        {.name = "..", .cloneURL = origin, .sshURL = ""},
                                        {.name = "lib-utils", .cloneURL = origin, .sshURL = ""},
                                        {.name = "pedidos-api", .cloneURL = origin, .sshURL = ""},
                                    })});
    fs::create_directories(base);
    // A regular file named libs stands where the area folder for lib-utils must go, so creating
    // that folder fails.
    std::ofstream(base / "libs") << "não é pasta";
    auto r = run({"repos", "clone", "--all"});
    EXPECT_EQ(r.status, 0) << r.err;
    // ".." fails on its own clone line, while lib-utils fails on a single ✗ line with no
    // "Clonando" part, as its folder could not be made; the rest continues and the status stays 0.
    EXPECT_THAT(r.out, StartsWith(kHead +
                                  "\nClonando 3 repositório(s)...\n\n"
                                  "  Clonando ..... ✗\n"
                                  "    nome de repositório inválido: \"..\" não é um nome de pasta simples\n"
                                  "  ✗ lib-utils: não foi possível criar " +
                                  (base / "libs").string() + ": "));
    EXPECT_THAT(r.out, testing::EndsWith("\n  Clonando pedidos-api... ✓\n"
                                         "\nResumo:\n"
                                         "  ✓ 1 clonado(s)\n"
                                         "  = 0 pulado(s)\n"
                                         "  ✗ 2 com erro\n"));
    EXPECT_TRUE(cloned("backend", "pedidos-api"));
    // The refused names made no folder elsewhere, misc included.
    EXPECT_FALSE(fs::exists(base / "misc"));
}

TEST_F(ReposCloneCli, GitsWordsArriveWholeAndInertInEitherCloneMode) {
    // ssh ends its lines with CR LF; a server's "remote:" lines may carry anything.
    standInGit(
        "printf 'Warning: Permanently added the host key.\\r\\nPermission denied (publickey).\\r\\n' >&2\n"
        "printf '\\tremote: \\033]0;dono\\007\\033]52;c;ZXZpbA==\\007\\033[2J\\033[?1049hchave\\033[0m\\r"
        "fatal: Could not read from remote repository.\\n' >&2\nexit 128\n");
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "svc-api", .sshURL = origin},
                                                            {.name = "web-app", .sshURL = origin}})});
    // The server accepted no key: once after the summary, how to give it one.
    const std::string missingKeyHint =
        "\nO GitHub não aceitou nenhuma chave SSH desta máquina.\n"
        "  Crie uma chave:           ssh-keygen -t ed25519 -C \"seu-email\"\n"
        "  Mostre a parte pública:   cat ~/.ssh/id_ed25519.pub\n"
        "  Cadastre-a em:            " +
        gh.URL() +
        "settings/keys\n"
        "  Se a organização usa login único (SSO), autorize a chave para ela na mesma página.\n"
        "  Ou clone por HTTPS com o token salvo: ORVANTA_GIT_PROTOCOL=https orvanta-cli repos clone\n";
    // As printed: each line indented four spaces, the tab shown as spaces, the escape sequences
    // gone, and the bare CR ending a line so fatal gets its own.
    const std::string words =
        " ✗\n"
        "    Warning: Permanently added the host key.\n"
        "    Permission denied (publickey).\n"
        "        remote: chave\n"
        "    fatal: Could not read from remote repository.\n";
    // With one job or four the text is identical, and the SSH-key hint shows once after the
    // summary though both clones were denied.
    for (const char* jobs : {"1", "4"}) {
        auto r = run({"repos", "clone", "--all"}, jobs);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kHead + "\nClonando 2 repositório(s)...\n\n  Clonando svc-api..." + words +
                             "  Clonando web-app..." + words +
                             "\nResumo:\n  ✓ 0 clonado(s)\n  = 0 pulado(s)\n  ✗ 2 com erro\n" +
                             missingKeyHint)
            << "ORVANTA_CLONE_JOBS=" << jobs;
    }
}

TEST_F(ReposCloneCli, ReasonsThatAreNotGitsAreShownAndNoDownloadIsWasted) {
    // git "succeeds" without making the clone for one, and for another finds its
    // destination made by hand while it ran; each clone it was asked for is noted.
    const fs::path calls = home.path() / "clones.txt";
    // Each call logs its dest; for manual-api it makes both the temporary clone folder and the
    // final one, for ok-api only the temporary one, and sumido-api gets nothing while git still
    // exits 0.
    standInGit("echo \"$dest\" >> '" + calls.string() +
               "'\ncase \"$dest\" in\n"
               "  *~manual-api.clone) mkdir -p \"$dest\" \"${dest%/*}/manual-api\";;\n"
               "  *~ok-api.clone) mkdir -p \"$dest\";;\n"
               "esac\nexit 0\n");
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "sumido-api", .sshURL = origin},
                                                            {.name = "docs-api", .sshURL = origin},
                                                            {.name = "manual-api", .sshURL = origin},
                                                            {.name = "ok-api", .sshURL = origin}})});
    const fs::path area = base / "backend";
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(base);
        fs::remove(calls);
        fs::create_directories(area);
        // docs-api's destination is a symlink to nothing; it is reported on its own ✗ line without
        // a "Clonando" part.
        fs::create_symlink(area / "nada", area / "docs-api");
        auto r = run({"repos", "clone", "--all"}, jobs);
        EXPECT_EQ(r.status, 0) << r.err;
        // sumido-api: git "succeeded" but the move finds no clone. manual-api: its final folder
        // appeared while git ran, so it is counted as skipped. ok-api is the one real success.
        EXPECT_EQ(r.out, kHead +
                             "\nClonando 4 repositório(s)...\n\n"
                             "  Clonando sumido-api... ✗\n"
                             "    não foi possível mover o clone para " +
                             (area / "sumido-api").string() +
                             ": no such file or directory\n"
                             "  ✗ docs-api: " +
                             (area / "docs-api").string() +
                             " é um link simbólico para algo que não existe; remova-o ou corrija-o\n"
                             "  Clonando manual-api...\n"
                             "  = manual-api (já clonado)\n"
                             "  Clonando ok-api... ✓\n"
                             "\nResumo:\n  ✓ 1 clonado(s)\n  = 1 pulado(s)\n  ✗ 2 com erro\n");
        std::ifstream in(calls);
        std::stringstream seen;
        seen << in.rdbuf();
        // The broken link is caught before cloning, so git never ran for docs-api and no download
        // was spent on it.
        EXPECT_THAT(seen.str(), testing::Not(HasSubstr("docs-api"))) << "git ran for the broken link";
    }
}

TEST_F(ReposCloneCli, NamesGitTakesForItsOwnFolderAreRefused) {
    // A hostile answer: cloned there, the area folder would read as a repository
    // whose configuration (core.fsmonitor, hooks) the remote wrote.
    gh.Paged("/orgs/orvanta/repos",
             {FakeGitHub::ReposJSON({{.name = ".git", .sshURL = origin},
                                     {.name = ".GIT", .cloneURL = origin, .sshURL = ""},
                                     {.name = "misc-notas", .sshURL = origin}})});
    auto r = run({"repos", "clone", "--all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHead +
                         "\nClonando 3 repositório(s)...\n\n"
                         "  Clonando .git... ✗\n"
                         "    nome de repositório inválido: \".git\" não é um nome de pasta simples\n"
                         "  Clonando .GIT... ✗\n"
                         "    nome de repositório inválido: \".GIT\" não é um nome de pasta simples\n"
                         "  Clonando misc-notas... ✓\n"
                         "\nResumo:\n  ✓ 1 clonado(s)\n  = 0 pulado(s)\n  ✗ 2 com erro\n");
    // misc holds only misc-notas: neither refused name left a folder, hidden or not, beside it.
    EXPECT_EQ(entries("misc"), std::vector<std::string>{"misc-notas"});
}

TEST_F(ReposCloneCli, GitThatNeverStopsTalkingCostsBoundedMemoryAndKeepsItsLastWords) {
    // Whole lines of 23 bytes, about 300 MB of them.
    standInGit(
        "/usr/bin/yes 'remote: ruído sem fim' | /usr/bin/head -c 299999994 >&2\n"
        "echo 'fatal: the remote end hung up unexpectedly' >&2\nexit 128\n");
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "svc-api", .sshURL = origin},
                                                            {.name = "web-app", .sshURL = origin}})});
    // Two jobs, so both noisy clones run at once and their outputs are held together.
    auto r = run({"repos", "clone", "--all"}, "2");
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_EQ(r.status, 0) << r.err;
    // The largest process this test waited for, the program included, in KiB: one
    // that kept git's whole output would pass 300 MB.
    EXPECT_LT(usage.ru_maxrss, 150 * 1024);
    // Each repository's kept git output is its last 64 KiB, indented, so the two together stay
    // under 180 KiB.
    EXPECT_LT(r.out.size(), 2 * 90 * 1024u);  // the kept 64 KiB each, indented
    for (const char* name : {"svc-api", "web-app"}) {
        // The cut is marked at the start, and what is kept is the end: the last noise line and
        // then git's fatal line.
        const auto at =
            r.out.find(std::string("  Clonando ") + name + "... ✗\n    [início da saída do git cortado: ");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_NE(r.out.find("remote: ruído sem fim\n    fatal: the remote end hung up unexpectedly\n", at),
                  std::string::npos)
            << name;
    }
}

TEST_F(ReposCloneCli, TwoRunsAtOnceCloneEachRepositoryOnceAndSayItTruthfully) {
    const fs::path log = home.path() / "clones.log";
    // A quick clone that notes the address it was given and leaves a complete folder.
    standInGit("echo \"$3\" >> '" + log.string() +
               "'\nmkdir -p \"$dest/.git\" && echo ok > \"$dest/README.md\"\n");
    std::vector<RepoSpec> repos;
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back("svc-" + std::to_string(i) + "-api");
        repos.push_back({.name = names.back(), .sshURL = "git@example.com:orvanta/" + names.back() + ".git"});
    }
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON(repos)});

    testkit::RunOutput a, b;
    {
        // Both runs, each with 16 jobs, work on one workspace at once; the jthreads join at the
        // closing brace, before any check.
        std::jthread first([&] { a = run({"repos", "clone", "--all"}, "16"); });
        std::jthread second([&] { b = run({"repos", "clone", "--all"}, "16"); });
    }
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    std::ifstream in(log);
    std::vector<std::string> cloneRuns;
    for (std::string line; std::getline(in, line);) cloneRuns.push_back(line);
    std::sort(cloneRuns.begin(), cloneRuns.end());
    std::vector<std::string> each;
    for (const auto& repo : repos) each.push_back(repo.sshURL.value_or(""));
    std::sort(each.begin(), each.end());
    // Across both runs each address was handed to git once, none twice, none missed.
    EXPECT_EQ(cloneRuns, each) << "each repository cloned exactly once";
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(cloned("backend", name));
        const std::string done = "  Clonando " + name + "... ✓\n",
                          skipped = "  = " + name + " (já clonado)\n";
        const bool firstCloned = a.out.find(done) != std::string::npos;
        // For each repository exactly one run says it cloned it and the other says it was already
        // there.
        EXPECT_NE(firstCloned, b.out.find(done) != std::string::npos);
        EXPECT_NE(a.out.find(firstCloned ? done : skipped), std::string::npos);
        EXPECT_NE(b.out.find(firstCloned ? skipped : done), std::string::npos);
    }
    // The backend folder holds exactly the hundred repositories, nothing beside them.
    EXPECT_EQ(entries("backend"), [&] {
        auto sorted = names;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }()) << "no lock or half-made clone left";
}

TEST_F(ReposCloneCli, AClonePastAKilledGitOrAKilledRunIsMadeWholeByTheNextRun) {
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({{.name = "pagamentos-api", .sshURL = origin}})});
    const std::string path = std::getenv("PATH");
    // The first round kills only git; the second kills the whole run as well.
    for (bool wholeRun : {false, true}) {
        SCOPED_TRACE(wholeRun ? "the run killed with git" : "git killed");
        testkit::TempDir pids;
        // Half a clone, then it hangs until killed.
        standInGit("mkdir -p \"$dest/.git\" && echo metade > \"$dest/.git/HEAD\"\n" +
                   testkit::SleeperScript(pids.path()).substr(sizeof("#!/bin/sh\n") - 1));
        auto session = runInTerminal({"repos", "clone", "--all"});
        const pid_t git = testkit::ReadPid(pids.path() / "self.pid");
        const pid_t left = testkit::ReadPid(pids.path() / "child.pid");
        ASSERT_GT(git, 0);
        // SIGKILL gives the program no chance to clean up; the next run has to cope with what it
        // left.
        if (wholeRun) session->Signal(SIGKILL);
        ::kill(git, SIGKILL);
        ::kill(left, SIGKILL);
        EXPECT_TRUE(session->WaitExit(std::chrono::seconds(20)));
        // Neither kill leaves the half-made clone at the repository's final folder.
        EXPECT_FALSE(fs::exists(base / "backend" / "pagamentos-api"))
            << "a half-made clone passed for the repository";

        // The real git is back on PATH, so the next run clones origin for real.
        home.env().set("PATH", path);
        auto next = run({"repos", "clone", "--all"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_THAT(next.out, HasSubstr("  Clonando pagamentos-api... ✓\n"));
        EXPECT_TRUE(cloned("backend", "pagamentos-api"));
        // Nothing from the killed run stays beside the result.
        EXPECT_EQ(entries("backend"), std::vector<std::string>{"pagamentos-api"});
        fs::remove_all(base);
    }
}

TEST_F(ReposCloneCli, AreaFlagIsCheckedAfterTheListingAndMayLeaveNothing) {
    gh.Paged("/orgs/orvanta/repos",
             {FakeGitHub::ReposJSON({{.name = "pagamentos-api"}, {.name = "portal-web"}})});
    // The area is checked only after the listing: the heading is printed and one request was made
    // before the capitalised name is refused.
    auto invalid = run({"repos", "clone", "--area", "Infra"});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.out, kHead);
    EXPECT_THAT(invalid.err,
                StartsWith("Error: área inválida \"Infra\" — válidas: backend, frontend, mobile, "
                           "libs, infra, agents, misc\n"));
    EXPECT_EQ(gh.Requests().size(), 1u);

    // No listed repository falls in infra, with or without --all; that is not an error, and the
    // run exits 0.
    for (auto args : {std::vector<std::string>{"repos", "clone", "--area", "infra"},
                      std::vector<std::string>{"repos", "clone", "--area", "infra", "--all"}}) {
        auto none = run(args);
        EXPECT_EQ(none.status, 0) << none.err;
        EXPECT_EQ(none.out, kHead + "Nenhum repositório encontrado.\n");
    }

    // An org the fake GitHub doesn't serve fails the listing; the heading names that org and no
    // workspace folder is made.
    auto failed = run({"repos", "clone", "--all", "--org", "sumida"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out,
              "\n   Orvanta — Clonar Repositórios   \n\nCarregando repositórios da org sumida...\n");
    EXPECT_THAT(failed.err, StartsWith("Error: erro ao listar repos: "));
    EXPECT_FALSE(fs::exists(base));
}

TEST_F(ReposCloneCli, AnotherOrganisationStillClonesIntoTheOrvantaFolder) {
    gh.Paged("/orgs/acme/repos", {FakeGitHub::ReposJSON({{.name = "vendas-api", .sshURL = origin}})});
    // The clone goes under the orvanta folder, not one named after the org.
    auto r = run({"repos", "clone", "--org", "acme", "--area", "backend", "--all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Carregando repositórios da org acme...\n"));
    EXPECT_THAT(r.out, HasSubstr("  Clonando vendas-api... ✓\n"));
    EXPECT_TRUE(cloned("backend", "vendas-api"));
    EXPECT_FALSE(fs::exists(home.path() / "Documents" / "Projects" / "acme"));
}

TEST_F(ReposCloneCli, WithoutATokenNothingIsPrintedInEitherMode) {
    // Removing the config leaves this HOME without a token.
    fs::remove(home.path() / ".orvanta-cli" / "config");
    for (auto args : {std::vector<std::string>{"repos", "clone"},
                      std::vector<std::string>{"repos", "clone", "--area", "backend"},
                      std::vector<std::string>{"repos", "clone", "--all"}}) {
        auto r = run(args);
        // Each of the three modes fails before its heading, so stdout stays empty.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Error: nenhum token configurado"));
        EXPECT_THAT(r.err, HasSubstr("\nExecute: orvanta-cli auth set\n"));
    }
    // No request was made in any mode: the token check comes before the API.
    EXPECT_TRUE(gh.Requests().empty());
}

TEST_F(ReposCloneCli, AreaSelectorLeftOrConfirmedEmptyClonesNothing) {
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({
                                        {.name = "pagamentos-api", .sshURL = origin},
                                        {.name = "infra-k8s", .sshURL = origin},
                                        {.name = "legado-service", .archived = true, .sshURL = origin},
                                    })});
    struct Case {
        std::vector<std::string> keys;
        std::string last;  // the report's last line
    };
    // Esc leaves the selector; Enter with nothing ticked confirms an empty choice. Each ends with
    // its own last line and status 0.
    const Case cases[] = {
        {{"esc"}, "Operação cancelada."},
        {{"enter"}, "Nenhum repositório selecionado."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        auto session = runInTerminal({"repos", "clone", "--area", "backend"});
        auto& s = *session;
        // Only backend's repositories are listed, the archived one included, which makes two.
        ASSERT_TRUE(s.WaitFor("── BACKEND (2 repos)", std::chrono::seconds(10))) << s.Text();
        for (const auto& k : c.keys) s.Key(k);
        EXPECT_EQ(s.WaitExit(std::chrono::seconds(20)), 0) << s.Text();
        EXPECT_TRUE(s.Screen().CursorVisible());
        auto lines = s.Lines();
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last) << s.Text();
        // The selector's last frame stays above the report.
        EXPECT_THAT(s.Text(),
                    HasSubstr("Carregando repositórios da org orvanta...\n   Orvanta — Selecionar"));
        // The --area filter keeps infra-k8s out of the selector altogether.
        EXPECT_EQ(s.Text().find("INFRA"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(base / "backend" / "pagamentos-api"));
}

TEST_F(ReposCloneCli, AreaSelectorTicksTheAreaAndClonesItBelowItsLastFrame) {
    gh.Paged("/orgs/orvanta/repos", {FakeGitHub::ReposJSON({
                                        {.name = "pagamentos-api", .sshURL = origin},
                                        {.name = "infra-k8s", .sshURL = origin},
                                        {.name = "legado-service", .archived = true, .sshURL = origin},
                                    })});
    auto session = runInTerminal({"repos", "clone", "--area", "backend"});
    auto& s = *session;
    ASSERT_TRUE(s.WaitFor("── BACKEND (2 repos)", std::chrono::seconds(10))) << s.Text();
    // "a" ticks every repository of the area, so both are selected, the archived one too.
    s.Key("a");
    ASSERT_TRUE(s.WaitFor("2 selecionado(s)"));
    s.Key("enter");
    ASSERT_EQ(s.WaitExit(std::chrono::seconds(20)), 0) << s.Text();
    const std::vector<std::string> want = {
        "",
        "   Orvanta — Clonar Repositórios",
        "",
        "Carregando repositórios da org orvanta...",
        "   Orvanta — Selecionar Repositórios",
        "",
        "↑/↓ navegar  •  espaço selecionar  •  a selecionar área  •  A selecionar tudo  •",
        "",
        "2 selecionado(s)",
        "",
        "",
        "▶ ── BACKEND (2 repos)",
        "     [✓] pagamentos-api",
        "     [✓] legado-service [arquivado]",
        "",
        "Clonando 2 repositório(s)...",
        "",
        "  Clonando pagamentos-api... ✓",
        "  Clonando legado-service... ✓",
        "",
        "Resumo:",
        "  ✓ 2 clonado(s)",
        "  = 0 pulado(s)",
        "",
    };
    // The whole screen after exit: the selector's last frame stays, and the clone report follows
    // it on the normal screen.
    EXPECT_EQ(s.Lines(), want) << s.Text();
    // Row 23 is the empty line after the summary, the last entry of want.
    EXPECT_EQ(s.Screen().CursorRow(), 23);
    EXPECT_TRUE(s.Screen().CursorVisible());
    EXPECT_TRUE(cloned("backend", "pagamentos-api"));
    EXPECT_TRUE(cloned("backend", "legado-service"));
    EXPECT_FALSE(fs::exists(base / "infra"));
}

// Without --area and --all: the team wizard, on the alternate screen.

TEST_F(ReposCloneCli, WizardLeftOnItsWelcomeScreenSaysNothingWasSelected) {
    // The scopes header answers the token check the wizard makes before any screen.
    gh.Json("/user", R"({"login":"maria"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    auto session = runInTerminal({"repos", "clone"});
    auto& s = *session;
    ASSERT_TRUE(s.WaitFor("Olá, maria! ✓ Autenticado", std::chrono::seconds(10))) << s.Text();
    EXPECT_TRUE(s.Screen().AltScreen());
    s.Key("q");
    ASSERT_EQ(s.WaitExit(std::chrono::seconds(10)), 0) << s.Text();
    EXPECT_FALSE(s.Screen().AltScreen());
    // Leaving at the welcome screen prints only this line after the alternate screen closes.
    EXPECT_EQ(s.Text(), "Nenhum repositório selecionado.");
    // Grey, as every muted line.
    EXPECT_EQ(s.Screen().CellAt(0, 0).fg, (testkit::Rgb{0x75, 0x75, 0x75}));
    // One request, for the login: the teams are asked for only after Enter.
    ASSERT_EQ(gh.Requests().size(), 1u);  // the login only; the teams wait for Enter
}

TEST_F(ReposCloneCli, WizardClonesTheChosenTeamsRepositoriesAndPrintsNothingAfterItsSummary) {
    gh.Json("/user", R"({"login":"maria"})", 200, {{"X-OAuth-Scopes", "repo, read:org"}});
    // The acme team is of another org and is not offered; the orvanta team has three repositories.
    gh.Paged("/user/teams",
             {FakeGitHub::TeamsJSON({
                 {.id = 1, .name = "Outra Org", .slug = "outra", .org = "acme"},
                 {.id = 2, .name = "Plataforma", .slug = "plataforma", .org = "orvanta", .reposCount = 3},
             })});
    gh.Paged("/orgs/orvanta/teams/plataforma/repos",
             {FakeGitHub::ReposJSON({
                 {.name = "pagamentos-api", .sshURL = origin},
                 {.name = "legado-service", .archived = true, .sshURL = origin},
                 {.name = "portal-web", .cloneURL = origin, .sshURL = ""},
             })});
    auto session = runInTerminal({"repos", "clone"});
    auto& s = *session;
    ASSERT_TRUE(s.WaitFor("Pressione Enter para começar", std::chrono::seconds(10))) << s.Text();
    s.Key("enter");
    ASSERT_TRUE(s.WaitFor("Passo 1 / 2  —  Selecione seu time", std::chrono::seconds(10))) << s.Text();
    EXPECT_EQ(s.Text().find("Outra Org"), std::string::npos) << s.Text();
    s.Key("enter");
    // Two of the three are ticked at first: the archived repository is not.
    ASSERT_TRUE(s.WaitFor("3 repositórios  •  2 selecionado(s)", std::chrono::seconds(10))) << s.Text();
    s.Key("enter");
    ASSERT_TRUE(s.WaitFor("Setup concluído!", std::chrono::seconds(30))) << s.Text();
    EXPECT_TRUE(s.WaitFor("✓ 2 repo(s) clonado(s)")) << s.Text();
    s.Key("q");
    ASSERT_EQ(s.WaitExit(std::chrono::seconds(10)), 0) << s.Text();
    EXPECT_FALSE(s.Screen().AltScreen());
    // Once the wizard's own summary screen is left, nothing is printed on the normal screen.
    EXPECT_EQ(s.Text(), "");  // the summary screen said it all
    EXPECT_TRUE(cloned("backend", "pagamentos-api"));
    EXPECT_TRUE(cloned("frontend", "portal-web"));
    EXPECT_FALSE(fs::exists(base / "backend" / "legado-service"));  // archived: not ticked at first
}

TEST_F(ReposCloneCli, WizardModeNeedsAWorkingTokenBeforeAnyScreen) {
    gh.Json("/user", FakeGitHub::ErrorBody("Bad credentials"), 401);
    auto r = run({"repos", "clone"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The error names the request and the server's status and message as they came back, and is
    // printed before any screen opens.
    EXPECT_THAT(r.err, StartsWith("Error: erro ao verificar token: token inválido ou sem acesso: GET " +
                                  gh.URL() + "user: 401 Bad credentials []\n"));
}

}  // namespace
}  // namespace orvanta
