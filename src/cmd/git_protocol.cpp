/*
 * Chooses how clones reach GitHub from ORVANTA_GIT_PROTOCOL and builds the clone settings for that
 * choice. For HTTPS, cloneAccess starts a credential server holding the token and hands both its
 * git configuration and its ownership to the caller. runCredentialHelper is the entry point git
 * starts again during those clones: it reads git's request from standard input and writes the
 * answer from AnswerCredentialRequest to standard output.
 */
#include "cmd/git_protocol.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "github/meta.hpp"
#include "support/system.hpp"
#include "support/text.hpp"

namespace orvanta::cmd {

support::Result<GitProtocol> gitProtocol() {
    const char* raw = std::getenv(std::string(GitProtocolVariable).c_str());
    if (raw == nullptr) return GitProtocol::SSH;
    const std::string_view text(raw);
    if (text == "ssh") return GitProtocol::SSH;
    if (text == "https") return GitProtocol::HTTPS;
    return support::Fail(support::Errorf("{} inválida: {} (use ssh ou https)", GitProtocolVariable,
                                         support::Quote(support::StripControl(text))));
}

support::Result<CloneAccess> cloneAccess(GitProtocol protocol, const github::Client& client,
                                         const std::string& token) {
    CloneAccess access;
    if (protocol == GitProtocol::SSH) return access;
    access.options.https = true;
    const std::string host = github::WebHost(client.APIRoot());
    // If the API root yields no web host, HTTPS is still used, but no server starts and git is
    // given no token.
    if (host.empty()) return access;
    // git runs this very program as the helper, by a path that no later change of
    // PATH can redirect.
    std::array<char, 4096> self{};
    // readlink writes no terminator, so the path is built from the n bytes it reports.
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return support::Fail(support::SysError("readlink", "/proc/self/exe", errno));
    auto server = workspace::CredentialServer::Start(token, host,
                                                     std::string(self.data(), static_cast<std::size_t>(n)));
    if (!server)
        return support::Fail(support::Wrap("não foi possível preparar o token para o git: ", server.error()));
    // The git configuration is read while *server still owns the server, before the server is
    // moved into access.
    access.options.gitConfig = (*server)->GitConfig();
    access.credentials = std::move(*server);
    return access;
}

std::optional<int> runCredentialHelper(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != workspace::CredentialHelperCommand) return std::nullopt;
    // git appends the operation after the arguments it was given: the socket.
    if (argc != 4) return 1;
    std::string request;
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        request.append(buf.data(), static_cast<std::size_t>(n));
        // Input beyond 64 KiB stops the read, and the request read so far is answered as it is.
        if (request.size() > std::size_t{64} * 1024) break;
    }
    const std::string answer = workspace::AnswerCredentialRequest(argv[2], argv[3], request);
    return support::WriteAll(STDOUT_FILENO, answer) ? 0 : 1;
}

}  // namespace orvanta::cmd
