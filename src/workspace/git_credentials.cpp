#include "workspace/git_credentials.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "support/system.hpp"
#include "support/text.hpp"

namespace orvanta::workspace {

namespace {

/// The most a request or an answer may hold: a few short lines.
constexpr std::size_t messageLimit = std::size_t{16} * 1024;
/// How long either side waits for the other.
constexpr int ioTimeoutMs = 5000;

/// The value of `key` in git's credential format ("key=value" lines).
std::string valueOf(std::string_view message, std::string_view key) {
    std::string_view rest = message;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
    }
    return {};
}

/// Reads until the peer stops writing, a blank line ends the message, the limit
/// or the timeout; what was read.
std::string readMessage(int fd) {
    std::string in;
    std::array<char, 4096> buf{};
    while (in.size() < messageLimit && in.find("\n\n") == std::string::npos) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&p, 1, ioTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        in.append(buf.data(), static_cast<std::size_t>(n));
    }
    return in;
}

/// A value fit for one line of git's credential format.
bool oneLine(std::string_view text) {
    return text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

/// Single quotes for the shell that git runs a helper through.
std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

struct CredentialServer::Impl {
    std::string token;
    std::string host;
    std::string program;
    std::string folder;
    std::string socketPath;
    support::Fd listener;
    support::Fd stopRead, stopWrite;
    std::thread thread;

    void serve() {
        for (;;) {
            std::array<pollfd, 2> fds{pollfd{.fd = listener.get(), .events = POLLIN, .revents = 0},
                                      pollfd{.fd = stopRead.get(), .events = POLLIN, .revents = 0}};
            const int ready = ::poll(fds.data(), fds.size(), -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || fds[1].revents != 0) return;
            support::Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer) answer(peer.get());
        }
    }

    void answer(int fd) const {
        // The folder is the user's alone; the peer's identity is checked all the same.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;
        const std::string request = readMessage(fd);
        const std::string protocol = valueOf(request, "protocol");
        const std::string asked = valueOf(request, "host");
        // Only the API's own web server, over TLS: never a server that a redirect
        // or a repository address pointed elsewhere, never plain http.
        if (protocol != "https" || !support::EqualFold(asked, host)) return;
        support::WriteAll(fd, fmt::format("username=x-access-token\npassword={}\n", token));
    }
};

CredentialServer::CredentialServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CredentialServer::~CredentialServer() {
    if (impl_->stopWrite) support::WriteAll(impl_->stopWrite.get(), "x");
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->listener.reset();
    if (!impl_->socketPath.empty()) ::unlink(impl_->socketPath.c_str());
    if (!impl_->folder.empty()) ::rmdir(impl_->folder.c_str());
}

support::Result<std::unique_ptr<CredentialServer>> CredentialServer::Start(std::string token,
                                                                           std::string host,
                                                                           std::string program) {
    if (!oneLine(token) || token.empty()) return support::Fail("token inválido para o git");
    auto impl = std::make_unique<Impl>();
    impl->token = std::move(token);
    impl->host = std::move(host);
    impl->program = std::move(program);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = fmt::format("{}/orvanta-git.XXXXXX", tmp != nullptr && *tmp == '/' ? tmp : "/tmp");
    // mkdtemp makes it 0700: only this user may reach the socket.
    if (::mkdtemp(pattern.data()) == nullptr)
        return support::Fail(support::SysError("mkdtemp", pattern, errno));
    impl->folder = pattern;
    auto server = std::unique_ptr<CredentialServer>(new CredentialServer(std::move(impl)));
    Impl& s = *server->impl_;
    const std::string path = s.folder + "/s";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return support::Fail(support::SysError("bind", path, ENAMETOOLONG));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    s.listener = support::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.listener) return support::Fail(support::SysError("socket", path, errno));
    if (::bind(s.listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return support::Fail(support::SysError("bind", path, errno));
    s.socketPath = path;
    if (::listen(s.listener.get(), 16) != 0) return support::Fail(support::SysError("listen", path, errno));
    std::array<int, 2> pipeFds{};
    if (::pipe2(pipeFds.data(), O_CLOEXEC) != 0) return support::Fail(support::SysError("pipe", "", errno));
    s.stopRead = support::Fd(pipeFds[0]);
    s.stopWrite = support::Fd(pipeFds[1]);
    s.thread = std::thread([&s] { s.serve(); });
    return server;
}

std::vector<std::pair<std::string, std::string>> CredentialServer::GitConfig() const {
    return {
        // An empty entry ends the list of helpers so far: the user's own are not
        // asked, and cannot store the token when git approves it.
        {"credential.helper", ""},
        {"credential.helper", fmt::format("!{} {} {}", shellQuote(impl_->program), CredentialHelperCommand,
                                          shellQuote(impl_->socketPath))},
    };
}

std::string AnswerCredentialRequest(std::string_view socketPath, std::string_view operation,
                                    std::string_view request) {
    if (operation != "get") return {};
    const std::string protocol = valueOf(request, "protocol");
    const std::string host = valueOf(request, "host");
    if (protocol.empty() || host.empty() || !oneLine(protocol) || !oneLine(host)) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    support::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    if (!support::WriteAll(fd.get(), fmt::format("protocol={}\nhost={}\n\n", protocol, host))) return {};
    ::shutdown(fd.get(), SHUT_WR);
    std::string answer = readMessage(fd.get());
    // Only the two lines git needs, whatever else arrived.
    const std::string username = valueOf(answer, "username");
    const std::string password = valueOf(answer, "password");
    if (username.empty() || password.empty()) return {};
    return fmt::format("username={}\npassword={}\n", username, password);
}

}  // namespace orvanta::workspace
