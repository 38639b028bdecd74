/*
 * Checks and extends an ssh known_hosts file against the keys a server publishes. lookUp runs
 * ssh-keygen -F, which also reads hashed lines, and sorts its output into plain keys and marked
 * lines. CheckKnownHost compares those keys with the published ones, type by type. AddHostKeys
 * holds an exclusive flock on the file, looks the host up again under that lock, and appends lines
 * only when the host is still unknown.
 */
#include "workspace/known_hosts.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/signals.hpp"
#include "support/system.hpp"
#include "support/text.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::workspace {

namespace {

/// How long a run waits for another run that holds the file.
constexpr auto lockWait = std::chrono::seconds(10);
// The pause between non-blocking flock attempts; with the 10-second bound, that is about 500
// tries.
constexpr auto lockPoll = std::chrono::milliseconds(20);

/// The whitespace-separated fields of `line`.
std::vector<std::string_view> fields(std::string_view line) {
    // Splits on spaces and tabs only, and runs of blanks yield no empty fields: "a  b\tc" gives a,
    // b, c.
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos) break;
        const std::size_t end = line.find_first_of(" \t", pos);
        out.push_back(line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end == std::string_view::npos ? line.size() : end;
    }
    return out;
}

std::string typeOf(std::string_view key) {
    // "TYPE BASE64" gives "TYPE"; a key with no space comes back whole.
    return std::string(key.substr(0, key.find(' ')));
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

/// What ssh-keygen -F found for `name`: the "TYPE BASE64" of each plain line, and
/// whether it found any line at all (a marked line, such as @cert-authority, makes
/// the host known without naming a key of its own).
struct Found {
    bool any = false;
    std::vector<std::string> keys;
};

support::Result<Found> lookUp(const std::string& file, const std::string& name) {
    Found found;
    // A missing file reads as an unknown host rather than an error, and ssh-keygen is not run.
    if (!exists(file)) return found;
    auto run = support::RunProcess(
        "ssh-keygen", {"-F", name, "-f", file},
        {.timeout = std::chrono::seconds(20), .newSession = true, .maxOutput = std::size_t{1} << 20});
    std::string_view rest = run.output;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.starts_with('#')) continue;
        auto parts = fields(line);
        // A plain line is "NAME TYPE BASE64", so parts[1] and parts[2] are the type and the key;
        // shorter lines hold no key.
        if (parts.size() < 3) continue;
        if (parts.front().starts_with('@')) {
            found.any = true;
            continue;
        }
        found.any = true;
        found.keys.push_back(fmt::format("{} {}", parts[1], parts[2]));
    }
    // Found: status 0. Nothing found: status 1 and nothing said. Anything else is a
    // failure to look, which must not pass for an unknown host.
    if (run.status) return found;
    // The match is on the exact error text, so any other exit code or a timeout falls through to
    // the failure.
    if (!found.any && support::TrimSpace(run.output).empty() &&
        run.status.error().Message() == "exit status 1")
        return found;
    return support::Fail(support::Wrap("ssh-keygen -F: ", run.status.error()));
}

std::string homeFolder() {
    std::string home;
    // If the entry's strings do not fit this buffer, getpwuid_r fails and HOME is used instead.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* entry = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &entry) == 0 && entry != nullptr &&
        entry->pw_dir != nullptr)
        home = entry->pw_dir;
    if (home.empty()) {
        if (const char* env = std::getenv("HOME"); env != nullptr) home = env;
    }
    return home;
}

}  // namespace

std::string KnownHostName(std::string_view host, int port) {
    // Port 22, or no port given (zero or less), means the bare host: ("h", 22) gives "h", and
    // ("h", 2222) gives "[h]:2222".
    if (port == 22 || port <= 0) return std::string(host);
    return fmt::format("[{}]:{}", host, port);
}

std::string UserKnownHostsFile() {
    return JoinPath({homeFolder(), ".ssh", "known_hosts"});
}

support::Result<HostKeyStanding> CheckKnownHost(const std::string& file, const std::string& name,
                                                const std::vector<std::string>& published) {
    auto found = lookUp(file, name);
    if (!found) return support::Fail(found.error());
    HostKeyStanding standing;
    standing.known = found->any;
    // Example: on file "ssh-rsa X"; published "ssh-rsa Y" and "ssh-ed25519 Z". The RSA type is
    // published but nothing matches, so the host is stale. A type on file that the server does not
    // publish never counts.
    for (const auto& onFile : found->keys) {
        const std::string type = typeOf(onFile);
        bool typePublished = false, matches = false;
        for (const auto& key : published) {
            if (typeOf(key) != type) continue;
            typePublished = true;
            if (key == onFile) matches = true;
        }
        if (typePublished && !matches) standing.stale = true;
    }
    return standing;
}

support::Result<int> AddHostKeys(const std::string& file, const std::string& name,
                                 const std::vector<std::string>& published) {
    const std::size_t slash = file.rfind('/');
    // slash > 0 skips a file directly below the root, whose folder "/" needs no making.
    if (slash != std::string::npos && slash > 0) {
        if (auto made = support::MakeFolders(file.substr(0, slash), 0700); !made)
            return support::Fail(support::SysError("mkdir", made.error().path, made.error().err));
    }
    support::Fd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return support::Fail(support::SysError("open", file, errno));
    // Polled, with a bound: a run that holds it only looks up and appends.
    const auto until = std::chrono::steady_clock::now() + lockWait;
    // Non-blocking, so the wait stays bounded and a stop request is seen between tries; EINTR is
    // simply tried again.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return support::Fail(support::SysError("flock", file, errno));
        if (support::WorkStopped() || std::chrono::steady_clock::now() > until)
            return support::Fail(support::SysError("flock", file, ETIMEDOUT));
        std::this_thread::sleep_for(lockPoll);
    }
    // Another run may have added them while we waited.
    auto found = lookUp(file, name);
    if (!found) return support::Fail(found.error());
    // Any line for the host means nothing is added, even when it holds only some of the published
    // keys.
    if (found->any) return 0;
    std::string lines;
    struct stat st {};
    // When the file does not end in a newline, one is written first, so that the first new line
    // does not join the last old one.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') lines += '\n';
    }
    for (const auto& key : published) lines += fmt::format("{} {}\n", name, key);
    if (!support::WriteAll(fd.get(), lines)) return support::Fail(support::SysError("write", file, errno));
    // The lines reach the disk before the count is returned; the lock goes when fd closes.
    if (::fsync(fd.get()) != 0) return support::Fail(support::SysError("fsync", file, errno));
    return static_cast<int>(published.size());
}

}  // namespace orvanta::workspace
