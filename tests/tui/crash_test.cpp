// A program that crashes on its own stack still gives the terminal back. The
// program is this test binary again, started on a pseudo-terminal in a process of
// its own, so that the crash handling is the program's and nothing else's.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "testkit/pty.hpp"
#include "tui/program.hpp"

namespace orvanta::tui {
namespace {

constexpr const char* childRole = "ORVANTA_TEST_CRASH_CHILD";

volatile int gNever = -1;

// Runs out of any stack; the check the compiler cannot see through keeps it from
// becoming a loop.
int overflowStack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == gNever) return 0;
    return overflowStack(depth + 1) + frame[0];
}

/// Shows "pronto" and overflows its stack at "o".
struct Overflow {
    using Msg = std::variant<KeyMsg, WindowSizeMsg>;
    int depth = 0;

    Cmd<Msg> Init() const { return {}; }
    Step<Overflow, Msg> Update(const Msg& msg) const {
        Overflow next = *this;
        if (const auto* key = std::get_if<KeyMsg>(&msg); key != nullptr && *key == KeyMsg(Char("o")))
            next.depth = overflowStack(0);
        return {next};
    }
    std::string View() const { return "pronto\n"; }
};

// A sanitizer's own fault handler would take the crash before the program's.
std::string withoutSanitizerFaultHandler(const char* variable) {
    const char* now = std::getenv(variable);
    return std::string(now != nullptr ? now : "") + ":handle_segv=0";
}

TEST(Crash, AStackOverflowStillPutsTheTerminalBack) {
    if (std::getenv(childRole) != nullptr) {
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        auto r = tui::Run(Overflow{}, {.altScreen = true});
        ::_exit(r ? 0 : 1);
    }
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    testkit::PtySession s({.program = self,
                           .args = {"--gtest_filter=Crash.AStackOverflowStillPutsTheTerminalBack"},
                           .env = {{childRole, "1"},
                                   {"ASAN_OPTIONS", withoutSanitizerFaultHandler("ASAN_OPTIONS")},
                                   {"TSAN_OPTIONS", withoutSanitizerFaultHandler("TSAN_OPTIONS")}}});
    ASSERT_TRUE(s.WaitFor("pronto"));
    ASSERT_TRUE(s.WaitUntil([&] { return !s.EchoOn() && s.Screen().AltScreen(); }));
    s.Key("o");
    EXPECT_EQ(s.WaitExit(), 128 + SIGSEGV);
    EXPECT_FALSE(s.Screen().AltScreen());
    EXPECT_TRUE(s.Screen().CursorVisible());
    EXPECT_TRUE(s.EchoOn());
    EXPECT_TRUE(s.CanonicalOn());
}

}  // namespace
}  // namespace orvanta::tui
