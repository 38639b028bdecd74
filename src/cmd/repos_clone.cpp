#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cmd/flags.hpp"
#include "cmd/handlers.hpp"
#include "cmd/session.hpp"
#include "github/client.hpp"
#include "support/text.hpp"
#include "ui/clone_model.hpp"
#include "ui/styles.hpp"
#include "ui/wizard.hpp"
#include "workspace/clone.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::cmd {

using support::Fail;
using support::Result;

namespace {

/// The team wizard: picks a team, then its repositories, and clones them. Its
/// summary screen has told the outcome; only an empty run is worth a line here.
Result<void> cloneWithWizard(Streams& io, github::Client& client, const std::string& org,
                             const std::string& basePath) {
    // Asked only for the login that the welcome screen greets.
    auto info = client.CheckToken();
    if (!info) return Fail(support::Wrap("erro ao verificar token: ", info.error()));
    auto result = ui::RunWizard(client, org, basePath, info->Login);
    if (!result) return Fail(result.error());
    if (result->Empty()) fmt::print(io.out, "{}\n", ui::StyleMuted("Nenhum repositório selecionado."));
    return {};
}

std::string validAreas() {
    std::string out;
    for (auto area : github::AllAreas) {
        if (!out.empty()) out += ", ";
        out += area;
    }
    return out;
}

/// Clones `repos` one after the other, a line each, then the summary. A failed
/// repository is shown and counted; it never stops the others.
void cloneEach(Streams& io, const std::string& basePath, const std::vector<github::Repo>& repos) {
    fmt::print(io.out, "\nClonando {} repositório(s)...\n\n", repos.size());
    int cloned = 0, skipped = 0, failed = 0;
    for (const auto& repo : repos) {
        auto announce = [&] {
            fmt::print(io.out, "  Clonando {}...", ui::StyleBold(repo.Name));
            // git may take a while: show what it is working on before it starts.
            io.out.flush();
        };
        auto outcome = workspace::CloneRepo(basePath, repo, announce);
        switch (outcome.status) {
            case workspace::CloneStatus::Skipped:
                fmt::print(io.out, "  {} {} {}\n", ui::StyleMuted("="), repo.Name,
                           ui::StyleMuted("(já clonado)"));
                ++skipped;
                break;
            case workspace::CloneStatus::Cloned:
                fmt::print(io.out, " {}\n", ui::StyleSuccess("✓"));
                ++cloned;
                break;
            case workspace::CloneStatus::Failed: {
                const support::Error err = outcome.err.value_or(support::Error("falha ao clonar"));
                if (outcome.gitRan) {
                    // git's own words alone, even when it said nothing.
                    fmt::print(io.out, " {}\n    {}\n", ui::StyleError("✗"), ui::StyleMuted(outcome.output));
                } else if (support::Is(err, workspace::ErrNotPlainName)) {
                    // Refused before git: the refusal is the reason, in the place of git's words.
                    announce();
                    fmt::print(io.out, " {}\n    {}\n", ui::StyleError("✗"), ui::StyleMuted(err.Message()));
                } else {
                    fmt::print(io.out, "  {} {}: {}\n", ui::StyleError("✗"), repo.Name, err.Message());
                }
                ++failed;
                break;
            }
        }
        io.out.flush();
    }

    fmt::print(io.out, "\n{}\n", ui::StyleBold("Resumo:"));
    fmt::print(io.out, "  {} {} clonado(s)\n", ui::StyleSuccess("✓"), cloned);
    fmt::print(io.out, "  {} {} pulado(s)\n", ui::StyleMuted("="), skipped);
    if (failed > 0) fmt::print(io.out, "  {} {} com erro\n", ui::StyleError("✗"), failed);
    io.out.flush();
}

/// By area (picked in the selector) or everything (`--all`), straight from the
/// organisation's repository list.
Result<void> cloneDirect(Streams& io, github::Client& client, const std::string& org,
                         const std::string& basePath) {
    fmt::print(io.out, "\n{}\n\n", ui::StyleTitle(" Orvanta — Clonar Repositórios "));
    fmt::print(io.out, "Carregando repositórios da org {}...\n", ui::StyleBold(org));
    io.out.flush();

    auto listed = client.ListOrgRepos(org);
    if (!listed) return Fail(support::Wrap("erro ao listar repos: ", listed.error()));
    std::vector<github::Repo> repos = std::move(*listed);

    const std::string& area = reposAreaFlag;
    if (!area.empty()) {
        if (!github::IsValidArea(area))
            return Fail(
                support::Errorf("área inválida {} — válidas: {}", support::Quote(area), validAreas()));
        std::erase_if(repos, [&](const github::Repo& r) { return r.Area != area; });
    }
    if (repos.empty()) {
        fmt::print(io.out, "{}\n", ui::StyleWarning("Nenhum repositório encontrado."));
        return {};
    }

    if (!cloneAllFlag) {
        // The selector draws straight onto the terminal: what is buffered goes first.
        io.out.flush();
        auto picked = ui::RunCloneSelector(github::CategorizeRepos(std::move(repos)));
        if (!picked) {
            if (support::Is(picked.error(), ui::ErrCanceled)) {
                fmt::print(io.out, "{}\n", ui::StyleMuted("Operação cancelada."));
                return {};
            }
            return Fail(picked.error());
        }
        repos = std::move(*picked);
    }
    if (repos.empty()) {
        fmt::print(io.out, "{}\n", ui::StyleMuted("Nenhum repositório selecionado."));
        return {};
    }

    cloneEach(io, basePath, repos);
    return {};
}

}  // namespace

Result<void> runReposClone(Streams& io) {
    auto token = requireToken();
    if (!token) return Fail(token.error());
    const std::string basePath = workspace::DefaultBasePath();
    const std::string org = reposOrgFlag;
    auto client = github::NewClient(std::move(*token));

    if (reposAreaFlag.empty() && !cloneAllFlag) return cloneWithWizard(io, client, org, basePath);
    return cloneDirect(io, client, org, basePath);
}

}  // namespace orvanta::cmd
