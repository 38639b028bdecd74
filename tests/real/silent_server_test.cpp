// A server that accepts the connection and never says a word: the wizard's clone
// must end by itself in a bounded time, and ctrl+c must leave at once.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "real/real_fixture.hpp"
#include "testkit/listener.hpp"

namespace orvanta::real {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::HasSubstr;

/// A TCP listener on 127.0.0.1 that the test never accepts on by itself: the
/// kernel completes each connection, and nothing is ever sent on it.
class SilentListener {
public:
    SilentListener() = default;
    ~SilentListener() {
        if (conn_ >= 0) ::close(conn_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return listener_.Port(); }
    /// True once a client has connected (and waits for the server to speak).
    bool WaitConnected(milliseconds limit) const { return listener_.WaitPending(limit); }
    /// True when the client of the first connection has closed it within `limit`.
    bool WaitClosedByClient(milliseconds limit) {
        if (conn_ < 0) conn_ = listener_.Accept(limit);
        if (conn_ < 0) return false;
        // What the client said (ssh's greeting) is read past, up to the end of the stream.
        for (auto until = std::chrono::steady_clock::now() + limit;;) {
            auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{conn_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
            char buf[512];
            if (::recv(conn_, buf, sizeof buf, 0) <= 0) return true;
        }
    }

private:
    testkit::Listener listener_;
    int conn_ = -1;
};

class SilentServer : public RealTest {
protected:
    void SetUp() override {
        RealTest::SetUp();
        // No key is needed: nothing gets as far as asking for one.
        ASSERT_NO_THROW(testkit::ConfigureSshClient(home, "", ""));
        serveTeam(
            {{.name = "pagamentos-api",
              .sshURL = "ssh://git@127.0.0.1:" + std::to_string(silent.Port()) + "/pagamentos-api.git"}});
    }

    SilentListener silent;
};

TEST_F(SilentServer, CtrlCLeavesTheWizardAtOnceAndStopsTheClone) {
    auto s = startWizardCloning(1);
    ASSERT_TRUE(silent.WaitConnected(std::chrono::seconds(20))) << s->Text();
    ASSERT_TRUE(s->WaitFor("Clonando  —  Plataforma")) << s->Text();
    s->Key("ctrl+c");
    EXPECT_EQ(s->WaitExit(std::chrono::seconds(5)), 0) << s->Text();
    EXPECT_FALSE(s->Screen().AltScreen());
    EXPECT_THAT(s->Text(), HasSubstr("Operação cancelada.")) << s->Text();
    EXPECT_FALSE(fs::exists(base / "backend" / "pagamentos-api"));
    // ssh was stopped with git, not left waiting on the server.
    EXPECT_TRUE(silent.WaitClosedByClient(std::chrono::seconds(5)));
}

TEST_F(SilentServer, TheWizardsCloneEndsByItselfInABoundedTime) {
    const auto start = std::chrono::steady_clock::now();
    auto s = startWizardCloning(1);
    ASSERT_TRUE(silent.WaitConnected(std::chrono::seconds(20))) << s->Text();
    // A dead server ends the clone within about a minute.
    ASSERT_TRUE(s->WaitFor("✗ 1 com erro", std::chrono::seconds(90))) << s->Text();
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    RecordProperty("seconds", static_cast<int>(took.count()));
    s->Key("q");
    EXPECT_EQ(s->WaitExit(std::chrono::seconds(10)), 0) << s->Text();
    EXPECT_FALSE(fs::exists(base / "backend" / "pagamentos-api"));
    EXPECT_TRUE(silent.WaitClosedByClient(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace orvanta::real
