/*
 * Runs a private OpenSSH server for tests and prepares ssh clients to reach it; both sides get
 * their user-database entries from nss_wrapper rather than the system. The `Sshd` constructor
 * makes a host key and a client key, the account file and the sshd configuration, then starts sshd
 * as a `Daemon` with nss_wrapper preloaded and returns once its port listens. `ConfigureSshClient`
 * writes ~/.ssh/config and known_hosts into a `TempHome`, makes an account whose home is that
 * folder, and puts `ssh` and `ssh-keygen` wrapper scripts first on PATH. `NssWrapperLibrary`
 * searches the disk again on each call.
 */
#include "sshd.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testkit.hpp"

namespace orvanta::testkit {

namespace fs = std::filesystem;

namespace {

// Yields an empty string when the file cannot be opened.
std::string readAll(const fs::path& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

/// A user database of one account, as nss_wrapper reads it.
void writeAccount(const fs::path& dir, const std::string& name, const fs::path& home,
                  const std::string& shell) {
    // The same number serves as user id and group id; the passwd line has the fields
    // name:x:uid:gid:gecos:home:shell.
    const std::string id = std::to_string(StrangerUid);
    WriteFile(dir / "passwd",
              name + ":x:" + id + ":" + id + ":" + name + ":" + home.string() + ":" + shell + "\n");
    WriteFile(dir / "group", name + ":x:" + id + ":\n");
}

}  // namespace

// Multiarch folders under /usr/lib whose names end in "-linux-gnu" are searched first, then
// /usr/lib64 and /usr/lib. Filesystem errors go into `ec` instead of throwing, so an unreadable
// folder only moves the search on.
std::string NssWrapperLibrary() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        if (!entry.is_directory(ec) || !entry.path().filename().string().ends_with("-linux-gnu")) continue;
        fs::path lib = entry.path() / "libnss_wrapper.so";
        if (fs::exists(lib, ec)) return lib.string();
    }
    for (const char* dir : {"/usr/lib64", "/usr/lib"}) {
        fs::path lib = fs::path(dir) / "libnss_wrapper.so";
        if (fs::exists(lib, ec)) return lib.string();
    }
    throw ServerError(
        "libnss_wrapper.so is missing: scripts/install-deps.sh installs it (package libnss-wrapper)");
}

Sshd::Sshd(fs::path dir, const std::string& extraConfig) : dir_(std::move(dir)) {
    const std::string sshd = RequireProgram("/usr/sbin/sshd", "openssh-server");
    const std::string gitShell = RequireProgram("/usr/bin/git-shell", "git");
    RequireProgram("/usr/bin/ssh", "openssh-client");
    const std::string nssWrapper = NssWrapperLibrary();
    fs::create_directories(dir_ / "git-home");
    fs::create_directories(dir_ / "nss");
    // By its full name: a test's PATH may lead to a client wrapper meant for its own HOME.
    const std::string keygen = RequireProgram("/usr/bin/ssh-keygen", "openssh-client");
    // An empty passphrase (-N "") lets sshd and ssh load the keys without a prompt; each .pub file
    // lands next to its key.
    RunOrThrow({keygen, "-q", "-t", "ed25519", "-N", "", "-C", "host", "-f", (dir_ / "host_key").string()});
    RunOrThrow(
        {keygen, "-q", "-t", "ed25519", "-N", "", "-C", "client", "-f", (dir_ / "client_key").string()});
    // The authorised keys are exactly the client's public key, readable by the owner alone.
    WriteFile(dir_ / "authorized_keys", readAll(dir_ / "client_key.pub"), 0600);
    // The account "git" lives in dir_/nss with git-shell as its shell; sshd only sees it through
    // the NSS_WRAPPER_* variables passed below.
    writeAccount(dir_ / "nss", "git", dir_ / "git-home", gitShell);
    port_ = FreePorts(1).at(0);
    std::istringstream hostKey(readAll(dir_ / "host_key.pub"));
    std::string type, key;
    hostKey >> type >> key;
    knownHosts_ = "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + key + "\n";
    // `Fill` replaces @PORT@ and @DIR@. `extraConfig` follows the template's last newline, so its
    // lines can override nothing already set but may add any directive.
    WriteFile(dir_ / "sshd_config", Fill(R"(Port @PORT@
ListenAddress 127.0.0.1
HostKey @DIR@/host_key
PidFile none
UsePAM no
StrictModes no
AuthorizedKeysFile @DIR@/authorized_keys
AllowUsers git
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
AllowTcpForwarding no
X11Forwarding no
PrintMotd no
LogLevel VERBOSE
)",
                                         {{"PORT", std::to_string(port_)}, {"DIR", dir_.string()}}) +
                                        extraConfig);
    // sshd runs in the foreground (-D) and logs to stderr (-e), which the daemon sends to
    // sshd.log, the file `LogPath` names.
    daemon_ = std::make_unique<Daemon>(
        std::vector<std::string>{sshd, "-D", "-e", "-f", (dir_ / "sshd_config").string()},
        std::map<std::string, std::optional<std::string>>{
            {"LD_PRELOAD", nssWrapper},
            {"NSS_WRAPPER_PASSWD", (dir_ / "nss" / "passwd").string()},
            {"NSS_WRAPPER_GROUP", (dir_ / "nss" / "group").string()}},
        dir_ / "sshd.log");
    // The constructor returns only once the port accepts connections.
    daemon_->WaitListening(port_);
}

std::string Sshd::URL(const fs::path& path) const {
    return "ssh://git@127.0.0.1:" + std::to_string(port_) + path.string();
}

void Sshd::ConfigureClient(TempHome& home, const std::string& knownHosts) const {
    ConfigureSshClient(home, dir_ / "client_key", knownHosts);
}

void ConfigureSshClient(TempHome& home, const fs::path& identity, const std::string& knownHosts) {
    const std::string nssWrapper = NssWrapperLibrary();
    const fs::path ssh = home.path() / ".ssh";
    const fs::path bin = home.path() / "ssh-bin";
    const fs::path nss = home.path() / "ssh-nss";
    fs::create_directories(ssh);
    fs::create_directories(bin);
    fs::create_directories(nss);
    // The permissions of ~/.ssh are replaced by owner-only access.
    fs::permissions(ssh, fs::perms::owner_all);
    // IdentitiesOnly keeps ssh to the listed key, and the global known_hosts is /dev/null, so host
    // keys are looked up only in the file written below.
    WriteFile(ssh / "config",
              "Host 127.0.0.1\n" +
                  (identity.empty() ? std::string() : "  IdentityFile " + identity.string() + "\n") +
                  "  IdentitiesOnly yes\n  GlobalKnownHostsFile /dev/null\n  UserKnownHostsFile "
                  "~/.ssh/known_hosts\n",
              0600);
    WriteFile(ssh / "known_hosts", knownHosts, 0600);
    // The client account "dev" has the temporary home as its home, which is where ssh looks for
    // ~/.ssh.
    writeAccount(nss, "dev", home.path(), "/bin/sh");
    // ssh-keygen, like ssh, refuses to run for a user id without an entry.
    for (const char* tool : {"ssh", "ssh-keygen"})
        WriteScript(bin / tool, Fill(R"(#!/bin/sh
export LD_PRELOAD='@LIB@'
export NSS_WRAPPER_PASSWD='@NSS@/passwd'
export NSS_WRAPPER_GROUP='@NSS@/group'
exec /usr/bin/@TOOL@ "$@"
)",
                                     {{"LIB", nssWrapper}, {"NSS", nss.string()}, {"TOOL", tool}}));
    const char* path = std::getenv("PATH");
    // The PATH change goes through the home's environment scope, so it is undone together with
    // HOME.
    home.env().set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

}  // namespace orvanta::testkit
