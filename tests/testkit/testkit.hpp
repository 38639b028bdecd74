#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testkit {

/// A fresh temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// Sets or unsets environment variables for the life of the object, then restores them.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

/// A temporary HOME (with its XDG folders) for the life of the object, so that no
/// test reads or writes the real home folder.
class TempHome {
public:
    TempHome();
    const std::filesystem::path& path() const { return dir_.path(); }
    ScopedEnv& env() { return env_; }

private:
    TempDir dir_;
    ScopedEnv env_;
};

/// The whole of a file's bytes; what came before a read error; empty when it cannot
/// be opened.
std::string ReadFile(const std::filesystem::path& path);

struct RunOutput {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
    bool timedOut = false;
};

struct RunSpec {
    std::vector<std::string> args;  // after the program name
    std::string input;              // written to standard input, then closed
    /// Changes to the environment of the test process: a value sets, nullopt unsets.
    std::map<std::string, std::optional<std::string>> env;
    std::chrono::milliseconds timeout{30000};
    std::optional<std::filesystem::path> cwd;
};

/// `strings` as the null-ended array of pointers that exec and posix_spawn take.
/// It points into `strings`, which must outlive it and stay unchanged.
std::vector<char*> CStrings(std::vector<std::string>& strings);

/// The test process's environment with `changes` made ("NAME=value" entries).
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes);

/// Runs `program` (a path) in a new session, without a controlling terminal, and
/// collects its streams. Killed when it outlives the timeout.
RunOutput Run(const std::string& program, const RunSpec& job);

/// Runs the built orvanta-cli.
RunOutput RunCli(const RunSpec& job);

/// Path of the built orvanta-cli.
std::string CliPath();

/// The first executable called `name` in the folders of PATH; empty when none.
std::string FindProgram(const std::string& name);

/// A user id that the user database does not know.
inline constexpr unsigned StrangerUid = 54321;

/// A program and its arguments, to start with `Run` or in a pseudo-terminal.
struct Invocation {
    std::string program;
    std::vector<std::string> args;
};

/// The built orvanta-cli with `args`, run as `StrangerUid` in a user namespace
/// that maps the test's own user to it (no privilege needed). The workspace base
/// comes from the user database before HOME, which would be a real home folder;
/// for a user without an entry it is below the test's HOME, and the real home is
/// not even writable from inside. Fails the test when unshare is missing or the
/// user id has an entry.
Invocation CliAsStranger(std::vector<std::string> args);

/// A git configuration for tests: an author, and "main" as the default branch.
inline constexpr const char* TestGitConfig =
    "[user]\n\tname = Teste\n\temail = teste@example.com\n[init]\n\tdefaultBranch = main\n";

/// Makes `root`/origin.git, a bare repository with one commit that adds
/// README.md, with real git under HOME=`root` and `TestGitConfig`. Its path; empty
/// when a step failed (the failure is reported to the running test).
std::string MakeOriginRepo(const std::filesystem::path& root);

/// Writes an executable shell script (mode 0755).
void WriteScript(const std::filesystem::path& path, const std::string& body);

}  // namespace orvanta::testkit
