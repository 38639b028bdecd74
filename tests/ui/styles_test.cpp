/*
 * Checks the shared text styles as exact escape strings under each colour profile, then checks the
 * profile picked from the environment by rerunning this same test in child processes whose output
 * is a pipe. Each style ends with a reset, pads multi-line text to its widest line and opens each
 * line separately.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "testkit/testkit.hpp"
#include "tui/style.hpp"
#include "ui/styles.hpp"

namespace orvanta::ui {
namespace {

using tui::ColorProfile;

TEST(Styles, SharedStylesInTrueColour) {
    tui::SetColorProfile(ColorProfile::TrueColor);
    struct Case {
        const char* name;
        std::function<std::string(std::string_view)> style;
        std::string open;
    } cases[] = {
        {"success", StyleSuccess, "\x1b[1;38;2;0;200;83m"},
        {"error", StyleError, "\x1b[1;38;2;255;61;0m"},
        {"warning", StyleWarning, "\x1b[1;38;2;255;214;0m"},
        {"muted", StyleMuted, "\x1b[38;2;117;117;117m"},
        {"bold", StyleBold, "\x1b[1m"},
        {"section", StyleSection, "\x1b[1;38;2;255;81;0m"},
    };
    // Accented and symbol characters must pass through unchanged between the opening sequence and
    // the reset.
    for (const auto& c : cases) EXPECT_EQ(c.style("Área ✓"), c.open + "Área ✓\x1b[0m") << c.name;

    // The title bar: two blanks, the text, two blanks, all on the brand colour, white bold text.
    EXPECT_EQ(StyleTitle(" Orvanta — Criando Workspace "),
              "\x1b[1;38;2;255;255;255;48;2;255;81;0m   Orvanta — Criando Workspace   \x1b[0m");

    // Two lines: each opened and closed on its own, both as wide as the longer one.
    EXPECT_EQ(StyleMuted("~/Documents\n~/Documents/Projects"),
              "\x1b[38;2;117;117;117m~/Documents         \x1b[0m\n"
              "\x1b[38;2;117;117;117m~/Documents/Projects\x1b[0m");
}

TEST(Styles, ReducedProfiles) {
    tui::SetColorProfile(ColorProfile::ANSI256);
    // The same title in 256-colour and 16-colour codes; the title adds two blanks on each side, so
    // " T " becomes three spaces around T.
    EXPECT_EQ(StyleTitle(" T "), "\x1b[1;38;5;231;48;5;202m   T   \x1b[0m");
    tui::SetColorProfile(ColorProfile::ANSI16);
    EXPECT_EQ(StyleTitle(" T "), "\x1b[1;97;101m   T   \x1b[0m");
    EXPECT_EQ(StyleError("✗"), "\x1b[1;91m✗\x1b[0m");
    tui::SetColorProfile(ColorProfile::None);
    EXPECT_EQ(StyleTitle(" T "), "   T   ");
    // With no colour only padding remains: "a" widens to the 3 columns of "bcd".
    EXPECT_EQ(StyleMuted("a\nbcd"), "a  \nbcd");
}

// The real detection runs once per process, so each environment gets a process of
// its own: this test program again, with its standard output on a pipe.
constexpr const char* kProbeVar = "ORVANTA_STYLES_PROBE";

TEST(Styles, DetectedFromTheEnvironmentWhenRedirected) {
    // In the child the probe variable is set, so it prints both styles between markers that the
    // parent can find among the test framework's own output, then returns.
    if (std::getenv(kProbeVar) != nullptr) {
        std::printf("<<%s|%s>>\n", StyleSuccess("✓").c_str(), StyleTitle(" T ").c_str());
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Although COLORTERM and TERM claim a colour terminal, the piped output stays plain unless
    // CLICOLOR_FORCE is 1, which gives the 16-colour forms; NO_COLOR=1 wins over the force.
    struct Case {
        std::optional<std::string> noColor, force;
        std::string want;
    } cases[] = {
        {std::nullopt, std::nullopt, "✓|   T   "},
        {std::nullopt, "0", "✓|   T   "},
        {std::nullopt, "1", "\x1b[1;32m✓\x1b[0m|\x1b[1;97;101m   T   \x1b[0m"},
        {"1", "1", "✓|   T   "},
    };
    for (const auto& c : cases) {
        testkit::RunSpec job;
        job.args = {"--gtest_filter=Styles.DetectedFromTheEnvironmentWhenRedirected"};
        job.env = {{kProbeVar, "1"},           {"NO_COLOR", c.noColor},
                   {"CLICOLOR", std::nullopt}, {"CLICOLOR_FORCE", c.force},
                   {"COLORTERM", "truecolor"}, {"TERM", "xterm-256color"}};
        job.timeout = std::chrono::seconds(20);
        const auto run = testkit::Run(self, job);
        // A non-zero status means the child's run did not end cleanly; its output and errors are
        // shown.
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const auto begin = run.out.find("<<"), end = run.out.find(">>\n");
        ASSERT_NE(begin, std::string::npos) << run.out;
        ASSERT_NE(end, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(begin + 2, end - begin - 2), c.want)
            << "NO_COLOR=" << c.noColor.value_or("-") << " CLICOLOR_FORCE=" << c.force.value_or("-");
    }
}

}  // namespace
}  // namespace orvanta::ui
