// The pseudo-terminal harness itself, checked against plain shell programs, so
// that a failing screen test points at the program and not at the harness.
#include <signal.h>

#include <gtest/gtest.h>

#include "testkit/pty.hpp"

namespace orvanta::testkit {
namespace {

TEST(PtyHarness, ReadsScreenModesAndExit) {
    PtySession s(
        {.program = "/bin/sh",
         .args = {"-c",
                  "stty -echo; printf '\\033[?1049h\\033[?25lol\\303\\241 \\360\\237\\232\\200!'; read x; "
                  "printf '[%s]' \"$x\"; exit 3"},
         .cols = 40,
         .rows = 5});
    ASSERT_TRUE(s.WaitFor("olá 🚀!"));
    EXPECT_TRUE(s.Screen().AltScreen());
    EXPECT_FALSE(s.Screen().CursorVisible());
    EXPECT_FALSE(s.EchoOn());
    EXPECT_EQ(s.Screen().CellAt(0, 4).width, 2);
    s.Write("abc\r");
    ASSERT_TRUE(s.WaitFor("[abc]"));
    EXPECT_EQ(s.WaitExit(), 3);
    EXPECT_FALSE(s.EchoOn());  // the shell left echo off: the modes outlive the program
}

TEST(PtyHarness, SignalsAndResize) {
    PtySession s(
        {.program = "/bin/sh",
         .args = {
             "-c",
             "trap 'printf \"size:%s\" \"$(stty size)\"' WINCH; echo ready; while :; do sleep 0.05; done"}});
    ASSERT_TRUE(s.WaitFor("ready"));
    s.Resize(100, 30);
    EXPECT_TRUE(s.WaitFor("size:30 100"));
    EXPECT_TRUE(s.EchoOn());
    s.Signal(SIGTERM);
    EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
}

}  // namespace
}  // namespace orvanta::testkit
