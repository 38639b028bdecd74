/*
 * Tests the system helpers and the text helpers. ErrnoText and SignalText turn errno and signal
 * numbers into lower-case phrases, with a numeric fallback. Fd owns one descriptor that it closes
 * once, or hands over by move or release. WriteAll keeps writing until every byte is out and
 * leaves errno set when it fails. MakeFolders creates a path with its parents and names the
 * component where it stopped. The text tests cover ASCII and Unicode case helpers, control-byte
 * detection and duration formats. Each test makes its own pipes or temporary directory, so no test
 * depends on another.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/system.hpp"
#include "support/text.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(System, ErrnoTextReadsInLowerCaseAfterAColon) {
    EXPECT_EQ(ErrnoText(EACCES), "permission denied");
    EXPECT_EQ(ErrnoText(ENOSPC), "no space left on device");
    EXPECT_EQ(ErrnoText(EFBIG), "file too large");
    // A number with no known text falls back to "errno N" rather than failing.
    EXPECT_EQ(ErrnoText(99999), "errno 99999");
    // SysError's message joins the operation, the path, a colon and the errno text.
    EXPECT_EQ(SysError("mkdir", "/x/y", ENOTDIR).Message(), "mkdir /x/y: not a directory");
}

TEST(System, SignalTextReadsInLowerCaseAfterAColon) {
    EXPECT_EQ(SignalText(SIGKILL), "killed");
    EXPECT_EQ(SignalText(SIGSEGV), "segmentation fault");
    EXPECT_EQ(SignalText(SIGTERM), "terminated");
    // An unknown signal number reads "signal N", the same fallback as for errno.
    EXPECT_EQ(SignalText(9999), "signal 9999");
}

TEST(System, FdClosesOnceAndHandsOver) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int readEnd = pipeFds[0];
    {
        Fd w(pipeFds[1]);
        // The move leaves `w` empty, so only `moved` closes the write end when the scope ends; two
        // owners would close it twice.
        Fd moved(std::move(w));
        EXPECT_FALSE(w);
        EXPECT_EQ(moved.get(), pipeFds[1]);
        Fd kept(readEnd);
        // release() returns the descriptor without closing it, so `kept`'s destructor leaves the
        // read end open for the checks below.
        EXPECT_EQ(kept.release(), readEnd);
    }
    // The write end is closed, so the reader sees the end; the released read end is still open.
    char c = 0;
    // If any Fd still held the write end, this read would block instead of returning 0 (end of
    // file).
    EXPECT_EQ(::read(readEnd, &c, 1), 0);
    EXPECT_EQ(::close(readEnd), 0);
}

TEST(System, WriteAllWritesEverythingAndReportsFailures) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Fd r(pipeFds[0]), w(pipeFds[1]);
    // More than a pipe holds at once would not fit a single write on a non-blocking
    // pipe; on a blocking one the reader below drains while the writer goes on.
    const std::string big(200000, 'x');
    std::string got;
    // The reader runs at the same time as WriteAll; without it the blocking write would stall once
    // the pipe is full.
    std::thread reader([&] {
        char buf[8192];
        for (ssize_t n; (n = ::read(r.get(), buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(WriteAll(w.get(), big));
    // Closing the write end gives the reader end of file, so its loop ends and join() returns.
    w.reset();
    reader.join();
    EXPECT_EQ(got, big);

    // errno is cleared first, so EBADF can only have come from WriteAll's failed write.
    errno = 0;
    EXPECT_FALSE(WriteAll(-1, "x"));
    EXPECT_EQ(errno, EBADF);
    int closedPipe[2];
    // With the read end closed, any write to this pipe fails with EPIPE.
    ASSERT_EQ(::pipe2(closedPipe, O_CLOEXEC), 0);
    ::close(closedPipe[0]);
    Fd lonely(closedPipe[1]);
    // SIGPIPE is ignored so the failed write returns EPIPE instead of ending the test process; the
    // old action is restored afterwards.
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
    EXPECT_FALSE(WriteAll(lonely.get(), "x"));
    EXPECT_EQ(errno, EPIPE);
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(System, MakeFoldersMakesParentsAndNamesWhereItStopped) {
    testkit::TempDir dir;
    const std::string base = dir.path().string();

    const std::string deep = base + "/a/b/c";
    ASSERT_TRUE(MakeFolders(deep, 0700));
    EXPECT_TRUE(fs::is_directory(deep));
    // The 0700 mode applies to the intermediate folders as well as to the last one.
    EXPECT_EQ(fs::status(base + "/a").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(MakeFolders(deep, 0700));             // already there
    // Doubled and trailing separators produce no empty components: a//d/ creates only `d`.
    EXPECT_TRUE(MakeFolders(base + "/a//d/", 0700));  // repeated and trailing separators
    EXPECT_TRUE(fs::is_directory(base + "/a/d"));

    std::ofstream(base + "/file") << "x";
    auto onFile = MakeFolders(base + "/file", 0700);
    ASSERT_FALSE(onFile);
    // When the path itself is an existing file, the error names that file with ENOTDIR.
    EXPECT_EQ(onFile.error().path, base + "/file");
    EXPECT_EQ(onFile.error().err, ENOTDIR);
    auto below = MakeFolders(base + "/file/x/y", 0700);
    ASSERT_FALSE(below);
    // For a path below a file, the error names the file component where creation stopped, not the
    // full path asked for.
    EXPECT_EQ(below.error().path, base + "/file");
    EXPECT_EQ(below.error().err, ENOTDIR);

    // The superuser bypasses permission bits, so the EACCES case can only be checked as an
    // ordinary user.
    if (::geteuid() != 0) {  // the superuser writes anywhere
        // With `a` read-only, creating a/new fails. The mode is restored before the asserts, so
        // the temporary folder can still be removed if one of them fails.
        ASSERT_EQ(::chmod((base + "/a").c_str(), 0500), 0);
        auto denied = MakeFolders(base + "/a/new/deeper", 0700);
        ::chmod((base + "/a").c_str(), 0700);
        ASSERT_FALSE(denied);
        // The error names the first folder that could not be made (a/new), not the deeper target.
        EXPECT_EQ(denied.error().path, base + "/a/new");
        EXPECT_EQ(denied.error().err, EACCES);
    }
}

TEST(Text, CaseHelpers) {
    // Only ASCII letters change; the multi-byte UTF-8 letters pass through untouched.
    EXPECT_EQ(AsciiLower("Content-TYPE ÃÉ"), "content-type ÃÉ");  // bytes above ASCII kept
    EXPECT_EQ(AsciiUpper("backend-çã"), "BACKEND-çã");
    // ToLower folds non-ASCII letters as well, unlike AsciiLower.
    EXPECT_EQ(ToLower("ÃÉÎ Backend"), "ãéî backend");
    // A byte that is not valid UTF-8 is copied through while the letters around it are still
    // lowered.
    EXPECT_EQ(ToLower(std::string("A\xffZ", 3)), std::string("a\xffz", 3));  // a bad byte stays

    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"infra", "INFRA", true},
        {"Infra", "iNfRa", true},
        {"ação", "AÇÃO", true},
        {"infra", "infr", false},
        {"", "", true},
        {"", "a", false},
        {"straße", "STRASSE", false},  // a full fold only: simple folding keeps ß
        {std::string("a\xff", 2), std::string("A\xff", 2), false},
        {std::string("a\xff", 2), std::string("a\xff", 2), true},
    };
    // Both strings are streamed with the failure, so the message shows which case went wrong.
    for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// HasControl flags bytes below 0x20 and 0x7f; U+0085 is two bytes above ASCII in UTF-8, so it is
// not flagged.
TEST(Text, HasControlFindsC0AndDelOnly) {
    struct Case {
        std::string text;
        bool control;
    } cases[] = {
        {"ghp_abc123", false},
        {"", false},
        {"token com espaço e ação", false},  // blanks and bytes above ASCII are fine
        {"\u0085x", false},                  // C1 in UTF-8 is not looked at
        {"ghp_abc\r\nX-Injected: 1", true},
        {"\tghp", true},
        {std::string("a\0b", 3), true},
        {"abc\x7f", true},
        {"abc\x1b[2J", true},
    };
    for (const auto& c : cases) EXPECT_EQ(HasControl(c.text), c.control) << Quote(c.text);
}

// DurationText prints whole seconds as "Ns" and anything else in milliseconds (1500ms stays
// "1500ms"). MinutesSecondsText switches to minutes with two-digit seconds from 60 s and has no
// hours unit: 125 s is "2m05s" and 3600 s is "60m00s".
TEST(Text, DurationTexts) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {DurationText(10s), "10s"},          {DurationText(1500ms), "1500ms"},
        {DurationText(0ms), "0s"},           {MinutesSecondsText(0s), "0s"},
        {MinutesSecondsText(59s), "59s"},    {MinutesSecondsText(60s), "1m00s"},
        {MinutesSecondsText(125s), "2m05s"}, {MinutesSecondsText(3600s), "60m00s"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace orvanta::support
