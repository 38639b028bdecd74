#include "workspace/ssh_share.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/signals.hpp"
#include "support/text.hpp"

namespace orvanta::workspace {

namespace {

/// True for text that goes into GIT_SSH_COMMAND (which git hands to a shell) and
/// into ssh's ControlPath (which ssh expands) unchanged: no quoting, no "%", no "~".
bool plainPath(std::string_view path) {
    if (!path.starts_with('/')) return false;
    for (char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '/' || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

/// The private folder's name below its parent, and the most that ssh adds to a
/// socket's path while it makes it (a dot and 16 random characters).
constexpr std::string_view folderTemplate = "/orv-XXXXXX";
constexpr std::size_t sshSuffix = 17;
constexpr std::size_t socketNameMax = 3;  // "0" to "999": one per host

bool fitsSocket(std::string_view parent) {
    return parent.size() + folderTemplate.size() + 1 + socketNameMax + sshSuffix <
           sizeof(sockaddr_un::sun_path);
}

bool isSocket(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool noControlChars(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

/// True when ssh's effective settings for `target` share connections already (the
/// user's own ControlMaster or ControlPath), or cannot be read: then ours stay out.
bool userShares(const SshTarget& target) {
    std::vector<std::string> args{"-G"};
    if (!target.port.empty()) {
        args.emplace_back("-p");
        args.push_back(target.port);
    }
    args.push_back(target.destination);
    auto run = support::RunProcess(
        "ssh", args, {.timeout = std::chrono::seconds(10), .newSession = true, .maxOutput = 256 * 1024});
    if (!run.status) return true;
    bool master = false, path = false, seen = false;
    std::string_view rest = run.output;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = support::TrimSpace(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const std::size_t blank = line.find(' ');
        const std::string_view key = line.substr(0, blank);
        const std::string_view value = blank == std::string_view::npos ? "" : line.substr(blank + 1);
        if (key == "controlmaster") {
            seen = true;
            master = value != "false";
        }
        if (key == "controlpath") path = value != "none";
    }
    return !seen || master || path;
}

/// The pid of the master behind `socket`, which it tells as "Master running (pid=N)";
/// 0 when there is none.
pid_t masterPid(const std::string& socket) {
    auto check = support::RunProcess(
        "ssh", {"-F", "/dev/null", "-o", "ControlPath=" + socket, "-O", "check", "orvanta"},
        {.timeout = std::chrono::seconds(5), .newSession = true, .maxOutput = 4096});
    if (!check.status) return 0;
    constexpr std::string_view mark = "(pid=";
    const std::size_t at = check.output.find(mark);
    if (at == std::string::npos) return 0;
    pid_t pid = 0;
    const char* first = check.output.data() + at + mark.size();
    const auto [end, ec] = std::from_chars(first, check.output.data() + check.output.size(), pid);
    return ec == std::errc() && end != first && *end == ')' && pid > 1 ? pid : 0;
}

}  // namespace

std::optional<SshAddress> ReadSshAddress(std::string_view address) {
    std::string_view authority;
    if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
        const std::string_view name = address.substr(0, scheme);
        if (name != "ssh" && name != "git+ssh" && name != "ssh+git") return std::nullopt;
        const std::string_view rest = address.substr(scheme + 3);
        authority = rest.substr(0, rest.find('/'));
    } else {
        // git's rule: a colon before any slash makes it scp-like, else it is a path.
        // A bracketed host ("[::1]:path") holds colons of its own.
        std::size_t colon = address.find(':');
        if (const std::size_t open = address.find('['); open != std::string_view::npos && open < colon) {
            const std::size_t close = address.find(']', open);
            colon = close == std::string_view::npos ? close : address.find(':', close);
        }
        const std::size_t slash = address.find('/');
        if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon))
            return std::nullopt;
        authority = address.substr(0, colon);
        SshAddress out;
        const std::size_t at = authority.rfind('@', authority.find('['));
        if (at != std::string_view::npos) {
            out.login = std::string(authority.substr(0, at + 1));
            authority.remove_prefix(at + 1);
        }
        out.bracketed = authority.find('[') != std::string_view::npos;
        if (out.bracketed && authority.starts_with('[') && authority.ends_with(']'))
            authority = authority.substr(1, authority.size() - 2);
        out.host = std::string(authority);
        return out;
    }
    SshAddress out;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        out.login = std::string(authority.substr(0, at + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (authority.starts_with('[')) {
        out.bracketed = true;
        const std::size_t end = authority.find(']');
        if (end == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, end - 1);
        if (end + 1 < authority.size()) {
            if (authority[end + 1] != ':') return std::nullopt;
            out.port = std::string(authority.substr(end + 2));
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        out.port = std::string(authority.substr(colon + 1));
    }
    out.bracketed = out.bracketed || host.find_first_of("[]") != std::string_view::npos;
    out.host = std::string(host);
    return out;
}

std::optional<SshTarget> ParseSshAddress(std::string_view address) {
    auto read = ReadSshAddress(address);
    // The stricter reading that goes on ssh's command line: no bracketed host, no
    // control characters or blanks, a port of digits only.
    if (!read || read->bracketed || !noControlChars(read->login) || !noControlChars(read->host) ||
        !noControlChars(read->port))
        return std::nullopt;
    if (read->port.size() > 5 || read->port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // git refuses a host or a user that ssh would read as an option.
    if (read->host.empty() || read->host.starts_with('-') || read->login.starts_with('-'))
        return std::nullopt;
    return SshTarget{.destination = read->login + read->host, .port = read->port};
}

SshShare::SshShare(std::vector<std::string> parents) : parents_(std::move(parents)) {}

SshShare::~SshShare() {
    Close();
}

SshShare::Lease::Lease(Lease&& other) noexcept
    : opener_(std::exchange(other.opener_, nullptr)),
      key_(std::move(other.key_)),
      options_(std::move(other.options_)) {}

SshShare::Lease::~Lease() {
    if (opener_ != nullptr) opener_->opened(key_);
}

bool SshShare::makeFolder() {
    // ssh gives up the whole connection, not just the sharing, when it cannot make
    // its socket: a folder that went away (a cleaner of /tmp) means no sharing.
    if (!dir_.empty()) {
        struct stat st {};
        return ::lstat(dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (folderFailed_) return false;
    for (const auto& parent : parents_) {
        std::string trimmed = parent;
        while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.pop_back();
        if (trimmed.empty() || !plainPath(trimmed) || !fitsSocket(trimmed)) continue;
        std::string path = trimmed + std::string(folderTemplate);
        // mkdtemp makes it 0700: nobody else can reach the sockets in it.
        if (::mkdtemp(path.data()) != nullptr) {
            dir_ = std::move(path);
            return true;
        }
    }
    folderFailed_ = true;
    return false;
}

SshShare::Lease SshShare::Enter(std::string_view address) {
    Lease lease;
    auto target = ParseSshAddress(address);
    if (!target) return lease;
    std::string key = target->destination + '\n' + target->port;

    std::unique_lock lock(mu_);
    if (closed_) return lease;
    auto [it, fresh] = hosts_.try_emplace(key);
    Host& host = it->second;
    auto options = [&host] {
        return fmt::format("-o ControlMaster=auto -o ControlPath={} -o ControlPersist={}", host.socket,
                           SshShareIdleSeconds);
    };
    if (fresh) {
        const std::size_t index = hosts_.size() - 1;
        lock.unlock();
        // Asked once per host and run, outside the lock: it runs ssh.
        const bool theirs = userShares(*target);
        lock.lock();
        if (theirs || closed_ || index >= 1000 || !makeFolder()) {
            host.state = State::Off;
        } else {
            host.socket = fmt::format("{}/{}", dir_, index);
            host.state = State::Opening;
            host.since = std::chrono::steady_clock::now();
            lease.opener_ = this;
            lease.key_ = std::move(key);
            lease.options_ = options();
        }
        changed_.notify_all();
        return lease;
    }
    for (;;) {
        switch (host.state) {
            case State::Off:
                return lease;
            case State::Open:
                lease.options_ = options();
                return lease;
            case State::Opening:
                // The master's socket appears once its connection is up; from then
                // on the others join it.
                if (isSocket(host.socket) ||
                    std::chrono::steady_clock::now() - host.since >= FirstConnectWait) {
                    lease.options_ = options();
                    return lease;
                }
                break;
            case State::Probing:
                break;
        }
        if (support::WorkStopped()) return lease;
        // Polled: the socket is made by ssh, which tells nobody.
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void SshShare::opened(const std::string& key) {
    std::string socket;
    {
        std::lock_guard lock(mu_);
        auto it = hosts_.find(key);
        if (it == hosts_.end()) return;
        if (it->second.state == State::Opening) it->second.state = State::Open;
        changed_.notify_all();
        if (closed_ || it->second.master || !isSocket(it->second.socket)) return;
        socket = it->second.socket;
    }
    // Asked outside the lock: it runs ssh. A master that ends meanwhile is no harm,
    // the watch holds a pidfd.
    const pid_t pid = masterPid(socket);
    if (pid == 0) return;
    auto master = std::make_unique<support::EndsWithRun>(pid);
    std::lock_guard lock(mu_);
    // Once closed, Close has ended the masters already, or is ending them.
    if (closed_) return;
    hosts_[key].master = std::move(master);
}

void SshShare::Close() {
    std::vector<std::string> sockets;
    std::string dir;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        for (const auto& [key, host] : hosts_)
            if (!host.socket.empty()) sockets.push_back(host.socket);
        dir = dir_;
        changed_.notify_all();
    }
    std::vector<std::string> ending;
    for (const auto& socket : sockets) {
        if (!isSocket(socket)) continue;
        // The master's own way out: it ends its sessions and removes its socket.
        // No configuration is read: only the socket counts.
        auto exit = support::RunProcess(
            "ssh", {"-F", "/dev/null", "-o", "ControlPath=" + socket, "-O", "exit", "orvanta"},
            {.timeout = std::chrono::seconds(5), .newSession = true, .maxOutput = 4096});
        if (exit.status) ending.push_back(socket);
    }
    // The master removes its socket as it ends; wait for that (briefly), so that no
    // ssh of this run is left when it returns.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         std::chrono::steady_clock::now() < until;) {
        if (std::ranges::none_of(ending, isSocket)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The masters have ended (or were never up): no signal need reach them now.
    std::lock_guard lock(mu_);
    for (auto& [key, host] : hosts_) host.master.reset();
}

std::string SshShare::Folder() const {
    std::lock_guard lock(mu_);
    return dir_;
}

}  // namespace orvanta::workspace
