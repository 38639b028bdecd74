/*
 * Builds the GitHub client for a command from the stored token and the environment. requireToken
 * fetches the token. clientConfig reads the API root, CA locations and debug trace from the
 * environment. newClient adds a rate-limit notice. startGitHubReport chains these and prints the
 * report's title last. Trace lines and notices go to file descriptor 2, so the report on standard
 * output stays apart.
 */
#include "cmd/session.hpp"

#include <cstdlib>
#include <optional>

#include <fmt/ostream.h>

#include "auth/token.hpp"
#include "support/system.hpp"
#include "ui/styles.hpp"

namespace orvanta::cmd {

support::Result<std::string> requireToken() {
    auto token = auth::Get();
    if (!token) {
        const auto& cause = token.error();
        // The store's error is passed as the cause, with the command to run appended to its
        // message.
        return support::Fail(
            support::Error::Wrapping(cause.Message() + "\nExecute: orvanta-cli auth set", cause));
    }
    return token;
}

namespace {

/// The variable `name`; unset when absent or empty.
std::optional<std::string> envSetting(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, e.g. a CA variable set to "" leaves caFile empty.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string configuredAPIRoot() {
    const char* env = std::getenv(github::APIRootVariable);
    // Read on each call; an unset variable falls back to the default root.
    return env != nullptr ? std::string(env) : std::string(github::DefaultAPIRoot);
}

github::ClientOptions clientConfig() {
    github::ClientOptions options;
    options.apiRoot = configuredAPIRoot();
    options.caFile = envSetting(github::CAFileVariable);
    options.caDir = envSetting(github::CADirVariable);
    // The trace is enabled only for an exact match: "API" or "api,x" leaves it off.
    if (const char* debug = std::getenv(DebugVariable); debug != nullptr && debug == DebugAPIValue) {
        // One write a line, so that lines of requests on other threads never mix.
        options.trace = [](std::string_view line) {
            std::string out(line);
            out += '\n';
            support::WriteAll(2, out);
        };
    }
    return options;
}

github::Client newClient(std::string_view token) {
    github::ClientOptions options = clientConfig();
    // Standard output holds the report: the wait is told beside it, on standard error.
    options.limitNotice = [](const github::LimitWait& wait) {
        // A wait marked over prints nothing.
        if (wait.over) return;
        support::WriteAll(2, fmt::format("{} {}\n", ui::StyleWarning("⚠"), wait.Text()));
    };
    return github::NewClient(token, std::move(options));
}

support::Result<github::Client> startGitHubReport(Streams& io, std::string_view title) {
    auto token = requireToken();
    if (!token) return support::Fail(token.error());
    auto client = newClient(*token);
    // Printed only after the token is found.
    fmt::print(io.out, "\n{}\n\n", ui::StyleTitle(title));
    io.out.flush();
    return client;
}

}  // namespace orvanta::cmd
