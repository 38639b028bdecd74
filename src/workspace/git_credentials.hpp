#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace orvanta::workspace {

/// The name of the program's internal command that git runs as its credential
/// helper; not part of the command tree, so that no help, manual or completion
/// shows it.
inline constexpr std::string_view CredentialHelperCommand = "__git-credential";

/// Hands the stored token to git's HTTPS clones of one run, and to nobody else.
///
/// The token stays in this process: it is served on a Unix socket in a private
/// folder (0700) made for the run and removed with it, to a peer of the same user
/// only, and only for a request whose protocol is https and whose host is the
/// API's own web server. git reaches it through a credential helper that runs
/// this program's internal command (`CredentialHelperCommand`) with the socket's
/// path; the helper is set through git's environment for these clones alone,
/// after an empty entry that drops every helper the user configured, so that none
/// of theirs is asked and none stores the token. Neither the token nor a path to
/// it is ever in an argument list, a file, git's configuration or its output.
class CredentialServer {
public:
    /// Starts serving `token` for `host` ("HOST" or "HOST:PORT", as git names it);
    /// `program` is this program's own path, which git runs as the helper.
    static support::Result<std::unique_ptr<CredentialServer>> Start(std::string token, std::string host,
                                                                    std::string program);
    CredentialServer(const CredentialServer&) = delete;
    CredentialServer& operator=(const CredentialServer&) = delete;
    /// Stops serving and removes the socket and its folder.
    ~CredentialServer();

    /// git's settings for a clone that may use the token, (name, value) in order.
    std::vector<std::pair<std::string, std::string>> GitConfig() const;

    struct Impl;

private:
    explicit CredentialServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// The helper's side of git's credential protocol: `request` is what git wrote on
/// the helper's standard input for `operation` (get, store, erase); the result is
/// what goes to its standard output. Only "get" asks the server at `socketPath`;
/// the others are answered with nothing, since the run owns the token.
std::string AnswerCredentialRequest(std::string_view socketPath, std::string_view operation,
                                    std::string_view request);

}  // namespace orvanta::workspace
