#include "cmd/session.hpp"

#include <fmt/ostream.h>

#include "auth/token.hpp"
#include "ui/styles.hpp"

namespace orvanta::cmd {

support::Result<std::string> requireToken() {
    auto token = auth::Get();
    if (!token) {
        const auto& cause = token.error();
        return support::Fail(
            support::Error::Wrapping(cause.Message() + "\nExecute: orvanta-cli auth set", cause));
    }
    return token;
}

support::Result<github::Client> startGitHubReport(Streams& io, std::string_view title) {
    auto token = requireToken();
    if (!token) return support::Fail(token.error());
    auto client = github::NewClient(*token);
    fmt::print(io.out, "\n{}\n\n", ui::StyleTitle(title));
    io.out.flush();
    return client;
}

}  // namespace orvanta::cmd
