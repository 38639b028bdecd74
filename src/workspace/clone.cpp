#include "workspace/clone.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "support/end_files.hpp"
#include "support/process.hpp"
#include "support/signals.hpp"
#include "support/system.hpp"
#include "support/text.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::workspace {

const support::Error ErrNotPlainName = support::Error::Sentinel("não é um nome de pasta simples");

namespace {

/// The hidden names this step keeps beside a destination while it clones: a name
/// that starts with it is never a repository's (GitHub allows no "~" in names).
constexpr std::string_view ownPrefix = ".orvanta~";

/// True when `name` is one plain folder name: joined below a folder it names an
/// entry of that folder and nothing else. Names and areas come from the API (or
/// inference over it), so "..", "a/../../x" or an absolute path must not steer a
/// clone outside the workspace. A backslash is an ordinary character here.
bool isPlainElement(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

/// True for a code point that HFS+ ignores in names and that git therefore strips
/// before it compares a path element with ".git".
bool ignoredInNames(std::string_view text, std::size_t pos, std::size_t& length) {
    // All of them are three bytes long in UTF-8: U+200C-200F, U+202A-202E,
    // U+206A-206F and U+FEFF.
    if (pos + 3 > text.size()) return false;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    const auto b2 = static_cast<unsigned char>(text[pos + 2]);
    const bool ignored =
        (b0 == 0xe2 && b1 == 0x80 && ((b2 >= 0x8c && b2 <= 0x8f) || (b2 >= 0xaa && b2 <= 0xae))) ||
        (b0 == 0xe2 && b1 == 0x81 && b2 >= 0xaa && b2 <= 0xaf) || (b0 == 0xef && b1 == 0xbb && b2 == 0xbf);
    if (ignored) length = 3;
    return ignored;
}

/// True when a folder of this name may be taken for git's own folder of the area
/// folder around it: ".git" in any letter case, also as case-insensitive, HFS+ and
/// NTFS file systems read it (with ignored code points inside, trailing dots or
/// blanks, or NTFS's short name "git~1"). A clone there would make the area folder
/// look like a repository whose configuration (hooks, core.fsmonitor) the remote
/// wrote, run by any git command or shell prompt in it. Also refused: the hidden
/// names this step keeps beside a clone.
bool isReservedName(std::string_view name) {
    if (name.starts_with(ownPrefix)) return true;
    std::string folded;
    for (std::size_t pos = 0, n = 0; pos < name.size(); pos += n) {
        if (ignoredInNames(name, pos, n)) continue;
        n = 1;
        folded += name[pos];
    }
    folded = support::AsciiLower(folded);
    while (!folded.empty() && (folded.back() == '.' || folded.back() == ' ')) folded.pop_back();
    return folded == ".git" || folded == "git~1";
}

/// Adds `name`=`value` to git's configuration through the environment, after the
/// entries that the environment already holds; false when those are malformed.
bool addConfig(std::vector<std::pair<std::string, std::string>>& env, std::string_view name,
               std::string_view value) {
    int count = 0;
    for (const auto& [k, v] : env) {
        if (k == "GIT_CONFIG_COUNT") count = std::stoi(v);
    }
    if (count == 0) {
        if (const char* inherited = std::getenv("GIT_CONFIG_COUNT");
            inherited != nullptr && *inherited != '\0') {
            const std::string_view text(inherited);
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
            if (ec != std::errc() || end != text.data() + text.size() || count < 0) return false;
        }
    }
    std::erase_if(env, [](const auto& kv) { return kv.first == "GIT_CONFIG_COUNT"; });
    env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", count), std::string(name));
    env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", count), std::string(value));
    env.emplace_back("GIT_CONFIG_COUNT", std::to_string(count + 1));
    return true;
}

/// How git runs. Terminal-free: in a session of its own, so that neither git nor
/// ssh can open the terminal, and with their prompts off, so that a clone that
/// needs a password or a host-key answer fails at once with git's own message
/// (credential helpers and askpass programs that the user set up still work); ssh,
/// unless the user chose it, also gives up on a server that does not answer.
/// Otherwise git may ask on the terminal, as it would when run by hand. Either way
/// an HTTPS transfer that stalls ends, unless the user set their own limit.
/// `shared`: ssh's options that put this clone on the run's shared connection.
support::RunOptions gitOptions(const CloneOptions& options, const GitSettings& chose,
                               const std::string& shared) {
    support::RunOptions run{.maxOutput = GitOutputLimit, .keepTail = true};
    std::string ssh;
    if (options.noTerminal) {
        run.newSession = true;
        run.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
        if (!chose.sshCommand)
            ssh =
                "ssh -o BatchMode=yes -o ConnectTimeout=20 -o ServerAliveInterval=15 -o "
                "ServerAliveCountMax=3";
    } else {
        run.sharesTerminal = true;
        if (options.https) run.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    }
    for (const auto& [name, value] : options.gitConfig) addConfig(run.env, name, value);
    if (!chose.sshCommand && !shared.empty()) ssh = (ssh.empty() ? "ssh " : ssh + " ") + shared;
    if (!ssh.empty()) run.env.emplace_back("GIT_SSH_COMMAND", std::move(ssh));
    if (!chose.lowSpeed && addConfig(run.env, "http.lowSpeedLimit", "1000")) {
        addConfig(run.env, "http.lowSpeedTime", "60");
    }
    return run;
}

/// git's words about a clone into `temp`, as the user reads them: about the
/// repository's own folder, with a mark when only the end was kept.
std::string gitWords(const support::ProcessResult& run, std::string_view temp, std::string_view name) {
    std::string_view kept = run.output;
    std::string out;
    if (run.dropped > 0) {
        // Start on a whole line (else on a whole character) of what was kept.
        if (std::size_t nl = kept.find('\n'); nl != std::string_view::npos) {
            kept.remove_prefix(nl + 1);
        } else {
            while (!kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xc0) == 0x80)
                kept.remove_prefix(1);
        }
        // Every byte not shown counts, the partial line dropped above included.
        const std::size_t omitted = run.dropped + (run.output.size() - kept.size());
        out = fmt::format("[início da saída do git cortado: {} bytes omitidos]\n", omitted);
    }
    out += support::TrimSpace(kept);
    for (std::size_t at = out.find(temp); at != std::string::npos; at = out.find(temp, at + name.size()))
        out.replace(at, temp.size(), name);
    return std::string(support::TrimSpace(out));
}

/// How often a run waiting for another run's clone of the same destination looks again.
constexpr std::chrono::milliseconds lockPollInterval{50};

/// An advisory lock on one destination, shared by every run on this machine: a
/// second run that reaches the same repository waits here, then finds the clone
/// done. Its file sits hidden in the area folder and is removed with the lock.
class DestinationLock {
public:
    static support::Result<DestinationLock> Take(std::string path) {
        for (;;) {
            support::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd) return support::Fail(support::SysError("open", path, errno));
            // Polled rather than blocking: another run may hold the lock for a whole
            // clone, and a run that is given up (ctrl+c in the wizard) must not wait
            // for it.
            while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR)
                    return support::Fail(support::SysError("flock", path, errno));
                if (support::WorkStopped()) return support::Fail(support::SysError("flock", path, ECANCELED));
                std::this_thread::sleep_for(lockPollInterval);
            }
            // The run before us may have removed the file as it let go: then what we
            // hold locks nothing, and the file there now (or a new one) is the lock.
            struct stat held {
            }, there{};
            if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &there) == 0 &&
                held.st_dev == there.st_dev && held.st_ino == there.st_ino)
                return DestinationLock(std::move(path), std::move(fd));
        }
    }
    DestinationLock(DestinationLock&&) = default;
    DestinationLock& operator=(DestinationLock&&) = delete;
    ~DestinationLock() {
        // Removed while still held, so nobody can take a file that is on its way out.
        if (fd_) ::unlink(path_.c_str());
    }
    /// The lock's descriptor, for git to inherit: the lock then stays held until git
    /// and every helper it started have ended, even past this run's end, so that no
    /// later run takes a sibling that a live git still writes.
    int Fd() const { return fd_.get(); }

private:
    DestinationLock(std::string path, support::Fd fd)
        : path_(std::move(path)),
          fd_(std::move(fd)),
          atEnd_(std::make_unique<support::RemovedAtEnd>(path_)) {}
    std::string path_;
    support::Fd fd_;
    // A signal that ends the run removes the file as this would.
    std::unique_ptr<support::RemovedAtEnd> atEnd_;
};

/// What sits at a destination: nothing, something that can be examined (skipped,
/// whatever it is), or an entry that cannot (a broken symbolic link, a loop of them,
/// a folder that may not be looked into), with the reason.
struct Found {
    enum Kind { Absent, Present, Unusable } kind = Absent;
    std::optional<support::Error> why{};
};

Found lookAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        // A missing area folder, or a file in its place (which making the area folder
        // then reports), leaves nothing at the destination.
        if (err == ENOENT || err == ENOTDIR) return {};
        return {Found::Unusable,
                support::Errorf("não foi possível examinar {}: {}", path, support::ErrnoText(err))};
    }
    const bool link = S_ISLNK(st.st_mode);
    if (::stat(path.c_str(), &st) == 0) return {Found::Present};
    const int err = errno;
    // Taking it for absent would download the whole repository only to find the
    // name taken when the clone is moved into place, on every run.
    if (link && err == ENOENT)
        return {
            Found::Unusable,
            support::Errorf("{} é um link simbólico para algo que não existe; remova-o ou corrija-o", path)};
    return {Found::Unusable,
            support::Errorf("{} existe, mas não pode ser examinado: {}", path, support::ErrnoText(err))};
}

int renameNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

/// Moves the finished clone into place, never over an entry that is there. FUSE,
/// NFS and 9p refuse the flag that makes the kernel check that; there the check is
/// ours, made under the destination's lock, which every run of ours takes first, so
/// only an entry made by hand in the moment between the look and the rename escapes it.
int moveIntoPlace(const CloneOptions& options, const std::string& from, const std::string& to) {
    const int err = options.moveNoReplace ? options.moveNoReplace(from, to) : renameNoReplace(from, to);
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

support::Error CloneOutcome::Failure() const {
    support::Error cause = err.value_or(support::Error("falha ao clonar"));
    if (!gitRan || output.empty()) return cause;
    return support::Error::Wrapping(output, std::move(cause));
}

CloneOutcome CloneRepo(std::string_view basePath, const areas::Repo& repo,
                       const std::function<void()>& beforeGit, const CloneOptions& options) {
    CloneOutcome outcome;
    auto fail = [&outcome](support::Error e) {
        outcome.status = CloneStatus::Failed;
        outcome.err = std::move(e);
        return outcome;
    };
    auto skip = [&outcome] {
        outcome.status = CloneStatus::Skipped;
        return outcome;
    };

    if (!isPlainElement(repo.Name) || isReservedName(repo.Name)) {
        return fail(support::Error::Wrapping(
            fmt::format("nome de repositório inválido: {} não é um nome de pasta simples",
                        support::Quote(repo.Name)),
            ErrNotPlainName));
    }
    if (!isPlainElement(repo.Area)) {
        return fail(support::Error::Wrapping(
            fmt::format("área inválida: {} não é um nome de pasta simples", support::Quote(repo.Area)),
            ErrNotPlainName));
    }

    const std::string dest = ResolveDestPath(basePath, repo.Area, repo.Name);
    // Anything at the destination is left alone; an entry that cannot be examined
    // fails here, before git downloads anything.
    if (Found found = lookAt(dest); found.kind == Found::Present) {
        return skip();
    } else if (found.kind == Found::Unusable) {
        return fail(std::move(*found.why));
    }

    if (auto area = EnsureArea(basePath, repo.Area); !area) return fail(area.error());

    // git clones into a hidden sibling that becomes the destination only once the
    // clone is complete: a clone cut short (a killed git, a power loss) never
    // passes for the repository.
    const std::string areaDir = ResolveDestPath(basePath, repo.Area, "");
    const std::string temp = fmt::format("{}{}.clone", ownPrefix, repo.Name);
    const std::string tempPath = JoinPath({areaDir, temp});
    auto lock = DestinationLock::Take(JoinPath({areaDir, fmt::format("{}{}.lock", ownPrefix, repo.Name)}));
    if (!lock) return fail(support::Wrap(fmt::format("não foi possível reservar {}: ", dest), lock.error()));
    // Another run may have cloned it while we waited.
    if (Found found = lookAt(dest); found.kind == Found::Present) {
        return skip();
    } else if (found.kind == Found::Unusable) {
        return fail(std::move(*found.why));
    }
    std::error_code ec;
    // What a run that was cut short left: nobody else can be using it while we hold
    // the lock.
    std::filesystem::remove_all(tempPath, ec);
    if (ec)
        return fail(
            support::Errorf("não foi possível remover {}: {}", tempPath, support::ErrnoText(ec.value())));

    const std::string& address = repo.SSHURL.empty() || options.https ? repo.CloneURL : repo.SSHURL;
    const std::shared_ptr<const GitSettings> settings =
        options.git ? options.git : std::make_shared<const GitSettings>(ReadGitSettings());
    if (beforeGit) beforeGit();
    // Held until git has ended: the first clone of a host holds the others back
    // until its connection can be shared.
    SshShare::Lease shared = options.ssh && !settings->sshCommand && !settings->Rewrites(address)
                                 ? options.ssh->Enter(address)
                                 : SshShare::Lease();
    support::RunOptions runOptions = gitOptions(options, *settings, shared.Options());
    runOptions.inheritFd = lock->Fd();
    // "--" ends git's options: an address that starts with "-" stays an address.
    auto run = support::RunProcess("git", {"clone", "--", address, tempPath}, runOptions);
    outcome.gitRan = true;
    if (!run.status) {
        std::filesystem::remove_all(tempPath, ec);
        outcome.output = gitWords(run, temp, repo.Name);
        // git's words name the address; where the stored token is the password, the
        // fix is the token's.
        if (options.https && outcome.output.find("Authentication failed") != std::string::npos)
            outcome.output += "\nO token salvo foi recusado: confira-o com orvanta-cli auth check";
        return fail(run.status.error());
    }
    // Never over an entry that appeared meanwhile (made by hand: every run of ours
    // holds the lock): that one stays, as it would have stayed had it come first.
    if (const int err = moveIntoPlace(options, tempPath, dest); err != 0) {
        std::filesystem::remove_all(tempPath, ec);
        if (err == EEXIST || err == ENOTEMPTY) return skip();
        outcome.afterGit = true;
        return fail(
            support::Errorf("não foi possível mover o clone para {}: {}", dest, support::ErrnoText(err)));
    }
    outcome.status = CloneStatus::Cloned;
    return outcome;
}

}  // namespace orvanta::workspace
