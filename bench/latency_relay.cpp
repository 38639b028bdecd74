// A TCP relay on 127.0.0.1 that holds every byte back by a fixed time in each
// direction, as a distant server would: the clone benchmark puts it between ssh
// and sshd. Usage: bench_latency_relay TARGET_PORT DELAY_MS. Prints the port it
// listens on, then relays until killed. Bandwidth is not limited, only latency.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

/// One direction of one connection: what was read, each chunk with the time it
/// may be written; an empty chunk is the end of the stream.
struct Pipe {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<std::pair<Clock::time_point, std::string>> chunks;
};

void readSide(int from, Pipe& pipe, std::chrono::milliseconds delay) {
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        std::lock_guard lock(pipe.mu);
        pipe.chunks.emplace_back(Clock::now() + delay,
                                 n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string());
        pipe.ready.notify_one();
        if (n <= 0) return;
    }
}

void writeSide(int to, Pipe& pipe) {
    for (;;) {
        std::pair<Clock::time_point, std::string> chunk;
        {
            std::unique_lock lock(pipe.mu);
            pipe.ready.wait(lock, [&] { return !pipe.chunks.empty(); });
            chunk = std::move(pipe.chunks.front());
            pipe.chunks.pop_front();
        }
        std::this_thread::sleep_until(chunk.first);
        if (chunk.second.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        for (std::size_t done = 0; done < chunk.second.size();) {
            const ssize_t n = ::write(to, chunk.second.data() + done, chunk.second.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void relay(int client, int targetPort, std::chrono::milliseconds delay) {
    const int server = connectTo(targetPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    for (int fd : {client, server}) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Pipe up, down;
    std::thread r1(readSide, client, std::ref(up), delay), w1(writeSide, server, std::ref(up));
    std::thread r2(readSide, server, std::ref(down), delay), w2(writeSide, client, std::ref(down));
    r1.join();
    w1.join();
    r2.join();
    w2.join();
    ::close(client);
    ::close(server);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TARGET_PORT DELAY_MS\n", argv[0]);
        return 2;
    }
    const int target = std::atoi(argv[1]);
    const std::chrono::milliseconds delay(std::atol(argv[2]));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::thread(relay, client, target, delay).detach();
    }
}
