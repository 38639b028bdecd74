/*
 * Puts the SSH host keys that GitHub publishes into the user's known_hosts file before cloning,
 * and builds the messages about it. HostKeyStep::Prepare runs per repository under a mutex: the
 * first SSH repository resolves the host and file, the published keys are fetched once, and each
 * port of that host is checked once, adding the keys or recording a stale entry that AddedText and
 * StaleText later report. The free functions parse SSH addresses and recognise or explain a
 * refused key.
 */
#include "ui/host_keys.hpp"

#include <charconv>

#include <fmt/format.h>

#include "github/meta.hpp"
#include "support/text.hpp"
#include "ui/styles.hpp"
#include "workspace/known_hosts.hpp"
#include "workspace/ssh_share.hpp"

namespace orvanta::ui {

namespace {

/// The host as ssh-keygen takes it on a command line a user copies.
std::string shellWord(std::string_view name) {
    // Brackets are glob characters to a shell, so a name holding them is quoted.
    if (name.find_first_of("[]") == std::string_view::npos) return std::string(name);
    return fmt::format("\"{}\"", name);
}

}  // namespace

std::optional<SSHAddress> ParseSSHAddress(std::string_view address) {
    auto read = workspace::ReadSshAddress(address);
    if (!read) return std::nullopt;
    SSHAddress out;
    if (!read->port.empty()) {
        const std::string& port = read->port;
        // The port must be all digits within 1..65535: "22" passes, "22x", "+22" and "0" fail.
        // With no port, out.port keeps SSHAddress's default.
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
        if (ec != std::errc() || end != port.data() + port.size() || out.port < 1 || out.port > 65535)
            return std::nullopt;
    }
    // Lowercased so that the comparison with the SSH host ignores case.
    out.host = support::AsciiLower(read->host);
    if (out.host.empty()) return std::nullopt;
    return out;
}

HostKeyStep::HostKeyStep(std::shared_ptr<github::Client> client, bool userSSHCommand)
    : client_(std::move(client)), userSSHCommand_(userSSHCommand) {}

void HostKeyStep::Prepare(const areas::Repo& repo) {
    if (repo.SSHURL.empty()) return;
    const auto address = ParseSSHAddress(repo.SSHURL);
    if (!address) return;
    std::lock_guard lock(mu_);
    // Resolved once, on the first parseable SSH address, even when no host is found.
    if (!looked_) {
        looked_ = true;
        // The user's own ssh command may read other files, or reach other hosts.
        if (client_ && !userSSHCommand_) sshHost_ = github::SSHHost(client_->APIRoot());
        file_ = workspace::UserKnownHostsFile();
    }
    // sshHost_ stays empty without a client or with the user's own ssh command, so every
    // repository returns here then; this is also why client_ is non-null below.
    if (sshHost_.empty() || address->host != sshHost_) return;
    // Each port is handled once; a repeat returns here whatever the first outcome was.
    if (!ports_.insert(address->port).second) return;
    if (!published_) {
        // One request a run; a failure (its trace line shows it) leaves ssh as it was.
        auto keys = github::SSHHostKeys(*client_);
        // A failed fetch is stored as an empty list, so it is not retried and later calls return
        // at the next check.
        published_ = keys ? std::move(*keys) : std::vector<std::string>{};
    }
    if (published_->empty()) return;
    const std::string name = workspace::KnownHostName(sshHost_, address->port);
    // A failed check leaves the file untouched; a stale entry is reported, never replaced.
    auto standing = workspace::CheckKnownHost(file_, name, *published_);
    if (!standing) return;
    if (standing->known) {
        if (standing->stale) stale_.push_back(name);
        return;
    }
    auto added = workspace::AddHostKeys(file_, name, *published_);
    if (added && *added > 0) added_.push_back(name);
}

std::string HostKeyStep::AddedText() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& name : added_)
        out += fmt::format(
            "{}\n",
            StyleMuted(fmt::format("Chaves SSH de {} publicadas pelo GitHub adicionadas a {}", name, file_)));
    return out;
}

std::string HostKeyStep::StaleText() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& name : stale_) {
        out += fmt::format(
            "\n{}\n", StyleWarning(fmt::format("A chave SSH de {} em {} não é uma das que o GitHub publica.",
                                               name, file_)));
        out += fmt::format("  Para removê-la: {}\n", StyleBold("ssh-keygen -R " + shellWord(name)));
        out += "  Na próxima execução, as chaves publicadas serão adicionadas.\n";
    }
    return out;
}

bool RefusedSSHKey(std::string_view gitOutput) {
    // The parenthesis is left open so that lists such as "(publickey,password)" match too.
    return gitOutput.find("Permission denied (publickey") != std::string_view::npos;
}

std::string MissingKeyHint(std::string_view apiRoot) {
    const std::string keysPage = github::WebBaseURL(apiRoot) + "/settings/keys";
    std::string out =
        fmt::format("\n{}\n", StyleWarning("O GitHub não aceitou nenhuma chave SSH desta máquina."));
    out +=
        fmt::format("  Crie uma chave:           {}\n", StyleBold("ssh-keygen -t ed25519 -C \"seu-email\""));
    out += fmt::format("  Mostre a parte pública:   {}\n", StyleBold("cat ~/.ssh/id_ed25519.pub"));
    out += fmt::format("  Cadastre-a em:            {}\n", StyleBold(keysPage));
    out += "  Se a organização usa login único (SSO), autorize a chave para ela na mesma página.\n";
    out += fmt::format("  Ou clone por HTTPS com o token salvo: {}\n",
                       StyleBold("ORVANTA_GIT_PROTOCOL=https orvanta-cli repos clone"));
    return out;
}

}  // namespace orvanta::ui
