// The built orvanta-cli without arguments, in a pseudo-terminal of 80x24 or
// without any terminal at all.
#include <signal.h>

#include <gtest/gtest.h>

#include "testkit/pty.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::testkit {
namespace {

const Rgb kBrand{0xFF, 0x51, 0x00};
const char* const kTitles[] = {"Setup completo", "Clonar repositórios", "Doctor",
                               "Autenticação",   "Workspace",           "Sair"};

/// The menu running in a fresh pseudo-terminal with a temporary HOME.
class MenuE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // As a user without an entry: the chosen workspace command makes its
        // folders below the temporary HOME.
        auto cli = CliAsStranger({});
        session_ = std::make_unique<PtySession>(PtySpec{
            .program = cli.program,
            .args = cli.args,
            .env = {{"HOME", home_.path().string()}, {"COLORTERM", "truecolor"}, {"NO_COLOR", std::nullopt}},
            .cols = 80,
            .rows = 24});
        ASSERT_TRUE(session_->WaitFor("Enter selecionar")) << session_->Text();
    }

    // The screen row that shows `text`, or -1.
    int rowOf(std::string_view text) const {
        auto lines = session_->Lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    bool highlighted(std::string_view title) const {
        int row = rowOf(title);
        return row >= 0 && session_->Screen().CellAt(row, 0).bg == kBrand;
    }
    // Keys are drawn in the program's own time: the highlight is waited for.
    bool waitHighlighted(std::string_view title) {
        return session_->WaitUntil([&] { return highlighted(title); }, std::chrono::seconds(10));
    }
    void expectRestored() const {
        EXPECT_FALSE(session_->Screen().AltScreen());
        EXPECT_TRUE(session_->Screen().CursorVisible());
        EXPECT_TRUE(session_->EchoOn());
        EXPECT_TRUE(session_->CanonicalOn());
        EXPECT_NE(session_->Output().find("\x1b[?2004l"), std::string::npos);  // bracketed paste off again
    }

    TempDir home_;
    std::unique_ptr<PtySession> session_;
};

TEST_F(MenuE2E, ShowsBannerAndSixEntriesAndDownMovesTheHighlight) {
    EXPECT_TRUE(session_->Screen().AltScreen());
    EXPECT_FALSE(session_->Screen().CursorVisible());
    EXPECT_FALSE(session_->EchoOn());
    EXPECT_EQ(rowOf("Orvanta  Developer CLI"), 2);
    EXPECT_EQ(session_->Screen().CellAt(1, 0).bg, kBrand);
    for (const char* title : kTitles) EXPECT_GE(rowOf(title), 0) << title;
    EXPECT_TRUE(highlighted("Setup completo"));
    EXPECT_GE(rowOf("Onboarding: ferramentas, pastas, auth e clone de repos"), 0);
    EXPECT_GE(rowOf("v0.1.0  •  ↑/↓ navegar  •  Enter selecionar"), 0);

    session_->Key("down");
    ASSERT_TRUE(session_->WaitFor("Wizard para selecionar time e clonar repos"));
    EXPECT_TRUE(session_->WaitForGone("Onboarding: ferramentas"));
    EXPECT_TRUE(highlighted("Clonar repositórios"));
    EXPECT_FALSE(highlighted("Setup completo"));
    EXPECT_EQ(rowOf("Wizard para selecionar"), rowOf("Clonar repositórios") + 1);

    session_->Key("q");
    EXPECT_EQ(session_->WaitExit(), 0);
    expectRestored();
}

TEST_F(MenuE2E, LeavingWithEnterOnSairOrAQuitKeyEndsCleanly) {
    for (int i = 0; i < 5; ++i) session_->Key("down");
    ASSERT_TRUE(waitHighlighted("Sair")) << session_->Text();
    session_->Key("enter");
    EXPECT_EQ(session_->WaitExit(), 0);
    expectRestored();
    EXPECT_EQ(session_->Text(), "");  // nothing printed after the menu

    for (const char* key : {"esc", "ctrl+c"}) {
        SetUp();
        session_->Key(key);
        EXPECT_EQ(session_->WaitExit(), 0) << key;
        expectRestored();
    }
}

TEST_F(MenuE2E, ChosenCommandPrintsOnTheNormalScreen) {
    for (int i = 0; i < 4; ++i) session_->Key("down");
    ASSERT_TRUE(waitHighlighted("Workspace")) << session_->Text();
    session_->Key(" ");
    auto status = session_->WaitExit(std::chrono::milliseconds(10000));
    ASSERT_TRUE(status);
    EXPECT_TRUE(*status == 0 || *status == 1) << *status;
    expectRestored();
    // Whatever the workspace command says, it says it after the menu is gone.
    std::string text = session_->Text();
    EXPECT_EQ(text.find("Enter selecionar"), std::string::npos) << text;
    EXPECT_NE(text.find(*status == 0 ? "Workspace" : "Error: "), std::string::npos) << text;
}

TEST_F(MenuE2E, FatalSignalsLeaveTheTerminalRestored) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        if (sig != SIGTERM) SetUp();
        session_->Signal(sig);
        EXPECT_EQ(session_->WaitExit(), 128 + sig) << sig;
        expectRestored();
    }
}

TEST(MenuEntries, SetupAndCloneRunTheirCommandsAfterTheMenuHasGone) {
    TempDir home, bin;
    auto start = [&] {
        auto cli = CliAsStranger({});
        auto s = std::make_unique<PtySession>(
            PtySpec{.program = cli.program,
                    .args = cli.args,
                    .env = {{"HOME", home.path().string()},
                            {"PATH", bin.path().string()},
                            {"NO_COLOR", "1"},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                    .cols = 100,
                    .rows = 30});
        EXPECT_TRUE(s->WaitFor("Enter selecionar")) << s->Text();
        return s;
    };

    // "Setup completo" is the first entry: the onboarding asks for the token at a
    // hidden prompt on the normal screen; an empty answer ends it.
    auto setup = start();
    setup->Key("enter");
    ASSERT_TRUE(setup->WaitFor("  Token:", std::chrono::seconds(20))) << setup->Text();
    EXPECT_FALSE(setup->Screen().AltScreen());
    // The prompt is written just before echo goes off.
    EXPECT_TRUE(setup->WaitUntil([&] { return !setup->EchoOn(); }, std::chrono::seconds(10)));
    setup->Key("enter");
    EXPECT_EQ(setup->WaitExit(std::chrono::seconds(10)), 0);
    std::string text = setup->Text();
    EXPECT_NE(text.find("Passo 1 — Verificando ferramentas"), std::string::npos) << text;
    EXPECT_NE(text.find("Token não fornecido — pulando clone de repositórios"), std::string::npos) << text;
    EXPECT_NE(text.find("✓ Onboarding concluído!"), std::string::npos) << text;
    EXPECT_EQ(text.find("Enter selecionar"), std::string::npos) << text;

    // "Clonar repositórios" runs `repos clone` with its defaults: without a token it
    // stops before opening any screen.
    auto clone = start();
    clone->Key("down");
    // Without colour the chosen entry shows by its description.
    ASSERT_TRUE(clone->WaitFor("Wizard para selecionar time e clonar repos", std::chrono::seconds(10)))
        << clone->Text();
    clone->Key("enter");
    EXPECT_EQ(clone->WaitExit(std::chrono::seconds(10)), 1);
    EXPECT_FALSE(clone->Screen().AltScreen());
    EXPECT_NE(clone->Text().find("Error: nenhum token configurado"), std::string::npos) << clone->Text();
    EXPECT_NE(clone->Text().find("Execute: orvanta-cli auth set"), std::string::npos) << clone->Text();
}

TEST(MenuWithoutTerminal, FailsWithAClearErrorThenTheRootUsage) {
    TempDir home;
    RunSpec opts;
    opts.env = {{"HOME", home.path().string()}};
    opts.timeout = std::chrono::milliseconds(10000);
    auto r = RunCli(opts);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The reason on the first line, then the same usage that the root's help shows.
    const std::string reason = "Error: não foi possível abrir o terminal: /dev/tty: ";
    ASSERT_TRUE(r.err.starts_with(reason)) << r.err;
    std::size_t eol = r.err.find('\n');
    ASSERT_NE(eol, std::string::npos);
    EXPECT_GT(eol, reason.size());  // the system's own reason follows
    opts.args = {"--help"};
    auto help = RunCli(opts);
    std::size_t usage = help.out.find("Usage:\n");
    ASSERT_NE(usage, std::string::npos) << help.out;
    // After an error the parser closes the usage with one more blank line.
    EXPECT_EQ(r.err.substr(eol + 1), help.out.substr(usage) + "\n");
}

}  // namespace
}  // namespace orvanta::testkit
