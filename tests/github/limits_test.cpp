// Time limits on requests, against raw servers on 127.0.0.1 that answer as slowly
// as a dead or hostile server would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "github/client.hpp"
#include "testkit/gate.hpp"
#include "testkit/listener.hpp"

namespace orvanta::github {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

/// A TCP server on 127.0.0.1 that reads each request's head and then hands the
/// connection to `script`, which writes what it likes at the pace it likes.
/// Ending the server opens `hold` and closes every connection.
class RawServer {
public:
    using Script = std::function<void(int fd, RawServer& self)>;

    explicit RawServer(Script script, int backlog = 16) : listener_(backlog), script_(std::move(script)) {}
    ~RawServer() {
        stopping = true;
        hold.Open();
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& w : workers_) w.join();
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    /// Starts taking connections (a server that never does is one whose queue fills).
    void Serve() {
        acceptor_ = std::thread([this] {
            while (!stopping) {
                const int fd = listener_.Accept(50ms);
                if (fd < 0) continue;
                std::lock_guard lock(mu_);
                workers_.emplace_back([this, fd] {
                    readHead(fd);
                    script_(fd, *this);
                    ::close(fd);
                });
            }
        });
    }

    std::string URL() const { return listener_.URL() + "/"; }
    int Port() const { return listener_.Port(); }

    /// Writes all of `text`; false once the client has gone.
    static bool Send(int fd, std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    /// True once the client has closed the connection (or the server ends),
    /// waiting up to `limit` for it.
    bool ClientGone(int fd, std::chrono::milliseconds limit) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return stopping;
        char buf[256];
        return ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0 || stopping;
    }

    testkit::Gate hold;
    std::atomic<bool> stopping{false};

private:
    static void readHead(int fd) {
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
    }

    testkit::Listener listener_;
    Script script_;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
};

constexpr std::string_view head =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";

TEST(Limits, ASlowOrSilentServerEndsTheRequestWithinItsWindow) {
    struct Case {
        std::string name;
        RawServer::Script script;
    };
    const Case cases[] = {
        {"silent before answering", [](int, RawServer& s) { s.hold.Wait(); }},
        {"silent after the head",
         [](int fd, RawServer& s) {
             RawServer::Send(fd, head);
             RawServer::Send(fd, "[  ");
             s.hold.Wait();
         }},
        // 50 bytes a second, steadily: never quiet, but far below 1 KiB a second.
        {"trickling the body",
         [](int fd, RawServer& s) {
             if (!RawServer::Send(fd, head)) return;
             while (!s.ClientGone(fd, 20ms)) {
                 if (!RawServer::Send(fd, " ")) return;
             }
         }},
        // One byte of head at a time: headers count, and cannot dodge the limit either.
        {"trickling the head",
         [](int fd, RawServer& s) {
             std::string endless = "HTTP/1.1 200 OK\r\nX-Slow: ";
             for (char ch : endless) {
                 if (!RawServer::Send(fd, std::string_view(&ch, 1)) || s.ClientGone(fd, 5ms)) return;
             }
             while (!s.ClientGone(fd, 20ms)) {
                 if (!RawServer::Send(fd, "a")) return;
             }
         }},
    };
    for (const auto& tc : cases) {
        RawServer server(tc.script);
        server.Serve();
        auto c = NewClient("tok", {.apiRoot = server.URL(), .minBytes = 1024, .minBytesTime = 1s});
        const auto started = std::chrono::steady_clock::now();
        auto r = c.Get("user");
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(r) << tc.name;
        EXPECT_EQ(r.error().Message(),
                  "GET " + server.URL() +
                      "user: o servidor enviou menos de 1 KiB em 1s; pedido encerrado (servidor lento demais "
                      "ou sem resposta)")
            << tc.name;
        EXPECT_GE(took, 1s) << tc.name;
        EXPECT_LT(took, 10s) << tc.name;
    }
}

TEST(Limits, AServerSlowerThanAWindowButSteadyIsNotCutOff) {
    // 300 bytes every 100 ms for about three seconds, past the first window of two:
    // each window brings far more than the minimum, so the request runs to its end.
    constexpr std::size_t total = 9000;
    RawServer server([](int fd, RawServer&) {
        if (!RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n"))
            return;
        for (std::size_t sent = 0; sent < total; sent += 300) {
            if (!RawServer::Send(fd, std::string(300, 'x'))) return;
            std::this_thread::sleep_for(100ms);  // the server's pace, not an ordering
        }
    });
    server.Serve();
    auto c = NewClient("tok", {.apiRoot = server.URL(), .minBytes = 1024, .minBytesTime = 2s});
    auto r = c.Get("user");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Body.size(), total);
}

TEST(Limits, AServerThatMeetsEveryWindowStillEndsWithinTheBoundOnTheWholeAnswer) {
    // Just over 1 KiB in every window of a second: never too slow for a window, but
    // the 100000 bytes it promises would take over a minute and a half.
    RawServer server([](int fd, RawServer& s) {
        if (!RawServer::Send(fd, head)) return;
        while (!s.ClientGone(fd, 500ms)) {
            if (!RawServer::Send(fd, std::string(600, ' '))) return;
        }
    });
    server.Serve();
    auto c = NewClient("tok",
                       {.apiRoot = server.URL(), .minBytes = 1024, .minBytesTime = 1s, .maxAnswerTime = 3s});
    const auto started = std::chrono::steady_clock::now();
    auto r = c.Get("user");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "GET " + server.URL() +
                  "user: a resposta não chegou inteira em 3s; pedido encerrado (servidor "
                  "lento demais)");
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 10s);
}

TEST(Limits, AServerThatNeverTakesTheConnectionEndsItAfterTheConnectTimeout) {
    // A full accept queue: the kernel drops the next connection's SYN, as a
    // firewall that swallows packets would.
    RawServer server([](int, RawServer&) {}, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    auto c = NewClient("tok", {.apiRoot = server.URL(), .connectTimeout = 300ms});
    auto r = c.Get("user");
    for (int fd : fillers) ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "GET " + server.URL() + "user: sem conexão com o servidor após 300ms");
}

}  // namespace
}  // namespace orvanta::github

namespace orvanta::github {
namespace {

TEST(OneThreadAtATime, ASecondThreadInsideTheClientIsRefusedNotLetThrough) {
    // The first request hangs on a silent server; a request from another thread
    // meanwhile would share its connections.
    testkit::Gate arrived;
    RawServer server([&arrived](int, RawServer& s) {
        arrived.Open();
        s.hold.Wait();
    });
    server.Serve();
    auto c = NewClient("tok", {.apiRoot = server.URL()});
    std::thread first([&c] { (void)c.Get("user"); });
    arrived.Wait();
#ifdef NDEBUG
    auto second = c.Get("user");
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error().Message(), HasSubstr("outra thread"));
#else
    EXPECT_DEATH((void)c.Get("user"), "two threads at once");
#endif
    c.Cancel();
    first.join();
    // Once the first has left, the client takes requests again (and fails this
    // one only because it was cancelled).
    auto after = c.Get("user");
    ASSERT_FALSE(after);
    EXPECT_THAT(after.error().Message(), testing::Not(HasSubstr("outra thread")));
}

}  // namespace
}  // namespace orvanta::github
