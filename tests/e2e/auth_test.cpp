// `auth set`, `auth status` and `auth clear` through the built binary: piped input,
// a real pseudo-terminal, and the private fallback file or a real keyring.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/keyring.hpp"
#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::RunCli;
using testkit::RunOutput;

// Exact text `auth set` writes before reading, ending with the prompt and no newline; tests
// compare stdout to it whole, so any wording or URL change must be mirrored here.
constexpr const char* instructions =
    "\n   Orvanta — Configurar GitHub Token   \n\n"
    "Crie um token em: https://github.com/settings/tokens\n"
    "\n"
    "Token clássico (recomendado):\n"
    "  Escopos: repo, read:org\n"
    "\n"
    "Token fine-grained:\n"
    "  Resource owner: orvanta (a organização)\n"
    "  Repository access: All repositories\n"
    "  Permissions → Repository → Contents: Read\n"
    "  Permissions → Organization → Members: Read\n"
    "Token: ";

// Printed by `auth clear` with no trailing newline, so the result line follows it directly on
// stdout.
const std::string clearPrompt = "Remover token? [s/N] ";

/// A temporary HOME and no reachable keyring: the token lives in the fallback file.
class AuthCommandTest : public ::testing::Test {
protected:
    // The fallback token file under the temporary HOME, used when no keyring answers on the bus.
    fs::path configFile() const { return home.path() / ".orvanta-cli" / "config"; }

    // Every run gets a 20s limit and the fixture's bus address, so AuthKeyringTest can send all
    // commands to its keyring just by changing busAddress in SetUp.
    RunOutput run(std::vector<std::string> args, std::string input = "") {
        testkit::RunSpec job;
        job.args = std::move(args);
        job.input = std::move(input);
        job.timeout = 20s;
        job.env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
        return RunCli(job);
    }

    // Writes the token with no newline, matching what fileContent() is then expected to return;
    // creates the directory first because a fresh HOME has none.
    void storeInFile(const std::string& token) {
        fs::create_directories(configFile().parent_path());
        std::ofstream(configFile(), std::ios::binary) << token;
    }

    std::string fileContent() const {
        std::ifstream f(configFile(), std::ios::binary);
        if (!f) return "<none>";
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    testkit::TempHome home;
    // A socket path that does not exist, so the binary reaches no keyring and falls back to the
    // file.
    std::string busAddress = "unix:path=/nonexistent/bus";
};

TEST_F(AuthCommandTest, SetTakesFirstPipedLineTrimmed) {
    // Leading spaces, the trailing blank and tab, and everything after the first newline must be
    // dropped: the stored value must be exactly "ghp_piped123".
    const auto r = run({"auth", "set"}, "  ghp_piped123 \t\nsecond line\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // No newline after the prompt: the success line's own leading newline ends it.
    EXPECT_EQ(r.out, std::string(instructions) + "\n✓ Token configurado com sucesso\n");
    EXPECT_EQ(fileContent(), "ghp_piped123");
    // The fallback is said on standard error, with the file's path; never the token.
    EXPECT_NE(r.err.find(configFile().string()), std::string::npos) << r.err;
    // Both streams are searched together, so the token showing up on either one fails the test.
    EXPECT_EQ((r.out + r.err).find("ghp_piped123"), std::string::npos);
}

TEST_F(AuthCommandTest, SetShowsTheTokenPageOfTheAPIsOwnWebHost) {
    // GitHub Enterprise Server: the page is on the server's web host, as `auth check` shows it.
    home.env().set("GITHUB_API_URL", "https://ghe.example.com/api/v3/");
    const auto r = run({"auth", "set"}, "ghp_enterprise1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = instructions;
    const std::string github = "https://github.com/settings/tokens";
    // The expected text is the default instructions with only the token page URL swapped;
    // everything else must stay byte-identical.
    want.replace(want.find(github), github.size(), "https://ghe.example.com/settings/tokens");
    EXPECT_EQ(r.out, want + "\n✓ Token configurado com sucesso\n");
}

TEST_F(AuthCommandTest, SetRefusesUnusableInputAndKeepsStoredToken) {
    struct Case {
        const char* name;
        std::string input;
        const char* error;
    };
    // Each case starts from a stored "old-token" and must leave it unchanged. It must exit 1,
    // print the instructions since the prompt was already shown, and begin stderr with its
    // message. The over-long case is one byte past 64 KiB; LongestAcceptedLineIsStored covers
    // exactly 64 KiB.
    const Case cases[] = {
        {"no input", "", "Error: token não pode ser vazio\n"},
        {"blank line", " \t \nghp_second_line\n", "Error: token não pode ser vazio\n"},
        {"over-long line", std::string(64 * 1024 + 1, 'x') + "\n", "Error: token muito longo"},
        // Such a token would be refused by every request: it is refused here instead.
        {"NUL inside", std::string("ghp_a\0b\n", 8), "Error: token inválido: contém caracteres de controle"},
        {"escape inside", "ghp_\x1b[31mred\n", "Error: token inválido: contém caracteres de controle"},
        {"tab inside", "ghp_a\tb\n", "Error: token inválido: contém caracteres de controle"},
        {"DEL inside", "ghp_a\x7f\n", "Error: token inválido: contém caracteres de controle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on each iteration so that a case which wrongly wrote cannot hide a fault in the
        // next one.
        storeInFile("old-token");
        const auto r = run({"auth", "set"}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, instructions);
        // rfind at position 0 is a starts-with check: the message may carry more text after it.
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(fileContent(), "old-token");
    }
}

TEST_F(AuthCommandTest, SetWithNowhereToStoreSaysWhy) {
    testkit::RunSpec job;
    job.args = {"auth", "set"};
    job.input = "ghp_nowhere\n";
    job.env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    // nullopt removes HOME from the child's environment instead of setting it empty; with no
    // keyring either, the token has nowhere to go.
    job.env["HOME"] = std::nullopt;
    const auto r = RunCli(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: erro ao salvar token: a variável HOME não está definida\n", 0), 0u)
        << r.err;
    EXPECT_EQ(r.err.find("ghp_nowhere"), std::string::npos);
}

TEST_F(AuthCommandTest, SetStoppedByAFileSizeLimitLeavesNoCopyBesideTheFile) {
    // A shell's file size limit (512 bytes) stops the write halfway through.
    storeInFile("old-token");
    testkit::RunSpec job;
    // sh gets the CLI path as $0; ulimit -f 1 caps file size before exec replaces the shell with
    // the binary, so the cap applies to the binary's write.
    job.args = {"-c", "ulimit -f 1; exec \"$0\" auth set", testkit::CliPath()};
    // About 4000 bytes, far over the 512-byte cap, so the write must stop partway.
    job.input = "ghp_" + std::string(4000, 'z') + "\n";
    job.env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    job.timeout = 20s;
    const auto r = testkit::Run("/bin/sh", job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: erro ao salvar token: não foi possível gravar o arquivo " +
                              configFile().string() + ": file too large\n",
                          0),
              0u)
        << r.err;
    // The interrupted write must not have replaced the stored file: the old token is still read
    // back.
    EXPECT_EQ(fileContent(), "old-token");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(configFile().parent_path()))
        names.push_back(e.path().filename());
    // Only "config" may remain; any temporary sibling left by the failed write would show up in
    // this listing.
    EXPECT_EQ(names, std::vector<std::string>{"config"});
}

TEST_F(AuthCommandTest, LongestAcceptedLineIsStored) {
    // 64 * 1024 = 65536 bytes, the longest line accepted; one byte more is refused as too long.
    const std::string token(64 * 1024, 'y');
    const auto r = run({"auth", "set"}, token + "\n");
    // Only the first 200 characters of stderr go into the failure message, keeping it readable if
    // stderr is long.
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_EQ(fileContent(), token);
}

TEST_F(AuthCommandTest, StatusBothWays) {
    auto r = run({"auth", "status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "✗ Token não configurado — execute: orvanta-cli auth set\n");

    storeInFile("ghp_status");
    r = run({"auth", "status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "✓ Token configurado\n");
    EXPECT_EQ((r.out + r.err).find("ghp_status"), std::string::npos);
}

TEST_F(AuthCommandTest, ClearOnlyOnSingleLetterYes) {
    struct Case {
        const char* input;
        bool removes;
    };
    // Only a lone "s" or "S", blanks around it allowed and even without a newline, counts as yes;
    // "sim", "y", an empty line, no input and "n" all cancel. Exit status is 0 either way.
    const Case cases[] = {{"S\n", true},  {"  s  \n", true}, {"s", true}, {"sim\n", false},
                          {"y\n", false}, {"\n", false},     {"", false}, {"n\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        storeInFile("ghp_clear");
        const auto r = run({"auth", "clear"}, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.removes) {
            EXPECT_EQ(r.out, clearPrompt + "✓ Token removido\n");
            EXPECT_FALSE(fs::exists(configFile()));
        } else {
            EXPECT_EQ(r.out, clearPrompt + "Operação cancelada.\n");
            EXPECT_EQ(fileContent(), "ghp_clear");
        }
    }
}

TEST_F(AuthCommandTest, ClearRemovesCopiesLeftByAKilledWrite) {
    // What a run killed with SIGKILL in the middle of `auth set` leaves behind.
    storeInFile("ghp_current");
    const fs::path dir = configFile().parent_path();
    // The two six-character suffixes stand for leftovers of killed writes and must go with the
    // token; "config.bak" does not have that shape and must survive, as the final listing checks.
    std::ofstream(dir / "config.Ab12Z9") << "ghp_half";
    std::ofstream(dir / "config.q8W3e4") << "ghp_older";
    std::ofstream(dir / "config.bak") << "the user's own";
    const auto r = run({"auth", "clear"}, "s\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, clearPrompt + "✓ Token removido\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"config.bak"});
}

TEST_F(AuthCommandTest, ClearWithNothingStored) {
    const auto r = run({"auth", "clear"}, "s\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Clearing when nothing is stored still reports removal and exits 0.
    EXPECT_EQ(r.out, clearPrompt + "✓ Token removido\n");
}

TEST_F(AuthCommandTest, ClearReportsFileThatCannotGo) {
    // A folder with content where the file belongs cannot be removed.
    fs::create_directories(configFile() / "inside");
    const auto r = run({"auth", "clear"}, "s\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: erro ao remover token: ", 0), 0u) << r.err;
}

/// `auth set` on a terminal.
class AuthTerminalTest : public AuthCommandTest {
protected:
    testkit::PtySpec job() {
        testkit::PtySpec s;
        s.args = {"auth", "set"};
        s.env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
        s.cols = 100;
        return s;
    }
    // Typing before echo is off would show the keys: wait for the read to start.
    static bool waitEchoOff(testkit::PtySession& pty) {
        // Polls the terminal's echo flag for up to 10s; false means the binary never turned echo
        // off.
        return pty.WaitUntil([&] { return !pty.EchoOn(); }, 10s);
    }
};

TEST_F(AuthTerminalTest, TypedTokenIsStoredAndNeverShown) {
    testkit::PtySession pty(job());
    ASSERT_TRUE(pty.WaitFor("Token:")) << pty.Text();
    ASSERT_TRUE(waitEchoOff(pty));
    // \r is what Enter sends on a terminal; the surrounding spaces check that trimming happens on
    // this path too.
    pty.Write("  ghp_typed_secret  \r");
    ASSERT_EQ(pty.WaitExit(), 0) << pty.Text();
    EXPECT_EQ(pty.Output().find("ghp_typed"), std::string::npos) << pty.Text();
    // With echo off the typed Enter is not shown, so the prompt is followed by a newline from the
    // binary and then the success line's own leading one.
    EXPECT_NE(pty.Text().find("Token:\n\n✓ Token configurado com sucesso"), std::string::npos) << pty.Text();
    EXPECT_EQ(fileContent(), "ghp_typed_secret");
    // Echo must be restored once the read finishes.
    EXPECT_TRUE(pty.EchoOn());
}

TEST_F(AuthTerminalTest, CtrlCAtPromptLeavesEchoOnAndStoresNothing) {
    storeInFile("old-token");
    testkit::PtySession pty(job());
    ASSERT_TRUE(pty.WaitFor("Token:")) << pty.Text();
    ASSERT_TRUE(waitEchoOff(pty));
    pty.Write("ghp_half");
    pty.Key("ctrl+c");
    // A process ended by a signal is reported as 128 plus the signal number, so this expects death
    // by SIGINT, not an ordinary error exit.
    EXPECT_EQ(pty.WaitExit(), 128 + SIGINT);
    // Echo must be back on even though the read was interrupted.
    EXPECT_TRUE(pty.EchoOn());
    EXPECT_EQ(pty.Output().find("ghp_half"), std::string::npos);
    EXPECT_EQ(fileContent(), "old-token");
}

TEST_F(AuthTerminalTest, EndOfInputAtPromptIsReadError) {
    testkit::PtySession pty(job());
    ASSERT_TRUE(pty.WaitFor("Token:")) << pty.Text();
    ASSERT_TRUE(waitEchoOff(pty));
    // \x04 is Ctrl-D; on an empty line the terminal delivers end of input, which must end the run
    // with status 1 and a read error.
    pty.Write("\x04");
    EXPECT_EQ(pty.WaitExit(), 1);
    EXPECT_NE(pty.Text().find("Error: erro ao ler token: fim da entrada"), std::string::npos) << pty.Text();
    EXPECT_TRUE(pty.EchoOn());
}

/// The same commands with a real keyring on the session bus.
class AuthKeyringTest : public AuthCommandTest {
protected:
    void SetUp() override {
        // Skips instead of failing when the private keyring cannot be started, printing why.
        if (!keyring.ok()) GTEST_SKIP() << "no private keyring: " << keyring.failure();
        // From here on every run() talks to this keyring's bus instead of the nonexistent one.
        busAddress = keyring.address();
    }
    std::string lookup() const {
        // Asks the keyring directly with the same service and username attributes; empty output
        // means no entry.
        return keyring.secretTool({"lookup", "service", "orvanta-cli", "username", "github-token"}).out;
    }
    testkit::Keyring keyring;
};

TEST_F(AuthKeyringTest, SetStatusClearGoThroughKeyring) {
    auto r = run({"auth", "set"}, "ghp_keyring\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // nothing to warn about
    EXPECT_EQ(lookup(), "ghp_keyring");
    // With a keyring reachable, the fallback file must not be created.
    EXPECT_FALSE(fs::exists(configFile()));

    r = run({"auth", "status"});
    EXPECT_EQ(r.out, "✓ Token configurado\n");

    r = run({"auth", "clear"}, "s\n");
    EXPECT_EQ(r.out, clearPrompt + "✓ Token removido\n");
    EXPECT_EQ(lookup(), "");
    r = run({"auth", "status"});
    EXPECT_EQ(r.out, "✗ Token não configurado — execute: orvanta-cli auth set\n");
}

}  // namespace
}  // namespace orvanta
