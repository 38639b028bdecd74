#pragma once

// Real servers for the tests (nginx, sshd, fcgiwrap), run from their Debian
// packages on 127.0.0.1.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta::testkit {

/// Why a real server could not be made ready; the test that needs it fails with it.
struct ServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A server program started for the tests and owned by this object. It runs in a
/// process group of its own, as `StrangerUid` in a user namespace, so that a server
/// started by the superuser (as in CI) acts as an ordinary user: it never switches
/// to another account nor reads files as one. Its standard output and error go to
/// `log`. The object's end stops the whole group; should the test program die
/// first, the kernel sends the server SIGTERM (its parent-death signal).
class Daemon {
public:
    /// Starts `argv` (argv[0] an absolute path) with `env` added to the test's
    /// environment; throws `ServerError` when the program is missing or cannot start.
    Daemon(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env,
           std::filesystem::path log);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    /// SIGTERM to the group, then SIGKILL to what is left after a few seconds.
    void Stop();
    /// Throws `ServerError`, with the end of the server's log, unless a connection
    /// to 127.0.0.1:`port` succeeds within `timeout` while the server runs.
    void WaitListening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /// The last lines the server wrote to its log.
    std::string LogTail() const;

private:
    std::string name_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

/// `count` distinct TCP ports that were free on 127.0.0.1 a moment ago (all bound
/// at once, then released, so that no two are the same).
std::vector<int> FreePorts(std::size_t count);

/// `path` when it is an executable file; throws `ServerError` naming the package
/// that scripts/install-deps.sh installs for it otherwise.
std::string RequireProgram(const std::string& path, const std::string& package);

/// Runs `argv` (argv[0] found on PATH or absolute) to its end, bounded in time;
/// throws `ServerError` with its output when it fails.
void RunOrThrow(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {});

/// `text` with every "@NAME@" replaced by the value of NAME in `values`, for
/// configuration files written as one readable raw string.
std::string Fill(std::string text, const std::map<std::string, std::string>& values);

/// Writes `text` to `path` with mode `mode`.
void WriteFile(const std::filesystem::path& path, const std::string& text, unsigned mode = 0644);

/// The lines of the file at `path` (none when it is missing).
std::vector<std::string> ReadLines(const std::filesystem::path& path);

}  // namespace orvanta::testkit
