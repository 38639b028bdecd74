#include <memory>
#include <string>

#include <fmt/ostream.h>

#include "auth/token.hpp"
#include "cmd/clone_jobs.hpp"
#include "cmd/flags.hpp"
#include "cmd/handlers.hpp"
#include "cmd/session.hpp"
#include "cmd/token_prompt.hpp"
#include "doctor/check.hpp"
#include "github/client.hpp"
#include "ui/styles.hpp"
#include "ui/wizard.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::cmd {

namespace {

// The onboarding reuses the operations of `doctor`, `workspace` and `auth set` but
// prints its own, shorter lines, and never stops for a missing tool or folder.

void section(Streams& io, std::string_view title) {
    fmt::print(io.out, "\n{}\n", ui::StyleSection(title));
    // Each step may take a while (tool checks, a prompt, the network): its heading
    // is on screen before the work starts.
    io.out.flush();
}

void checkTools(Streams& io) {
    section(io, "Passo 1 — Verificando ferramentas");
    for (const doctor::ToolResult& r : doctor::Check(doctor::Catalogue())) {
        if (!r.Found) {
            fmt::print(io.out, "  {} {:<12} {} — {}\n", ui::StyleError("✗"), r.Tool.Name,
                       ui::StyleMuted("não encontrado"), ui::StyleMuted(r.InstallCmd()));
        } else if (r.Err) {
            fmt::print(io.out, "  {} {:<12}\n", ui::StyleWarning("⚠"), r.Tool.Name);
        } else {
            std::string version = r.Version.empty() ? "" : ui::StyleMuted("(" + r.Version + ")");
            fmt::print(io.out, "  {} {:<12} {}\n", ui::StyleSuccess("✓"), r.Tool.Name, version);
        }
    }
}

void makeFolders(Streams& io, const std::string& basePath) {
    section(io, "Passo 2 — Criando estrutura de pastas");
    for (const workspace::FolderResult& r : workspace::Setup(basePath)) {
        switch (r.Status) {
            case workspace::StatusCreated:
                fmt::print(io.out, "  {} {}\n", ui::StyleSuccess("✓"), r.Path);
                break;
            case workspace::StatusExists:
                fmt::print(io.out, "  {} {}\n", ui::StyleMuted("="), ui::StyleMuted(r.Path));
                break;
            case workspace::StatusError:
                fmt::print(io.out, "  {} {}: {}\n", ui::StyleError("✗"), r.Path,
                           r.Err ? r.Err->Message() : std::string());
                break;
        }
    }
}

/// Step 3. True when a token is stored and the clone step may follow; false when
/// the user gave none.
support::Result<bool> ensureToken(Streams& io) {
    section(io, "Passo 3 — Autenticação GitHub");
    if (auth::IsConfigured()) {
        fmt::print(io.out, "  {} Token já configurado\n", ui::StyleSuccess("✓"));
        return true;
    }
    fmt::print(io.out, "  Token não configurado.\n  Crie um em: {} (escopos: repo, read:org)\n  Token: ",
               tokenSettingsURL);
    auto token = readTokenInput(io);
    if (!token) return support::Fail(token.error());
    if (token->empty()) {
        fmt::print(io.out, "  {} Token não fornecido — pulando clone de repositórios\n",
                   ui::StyleWarning("⚠"));
        return false;
    }
    auto stored = auth::SetWhere(*token);
    if (!stored) return support::Fail(support::Wrap("erro ao salvar token: ", stored.error()));
    fmt::print(io.out, "  {} Token configurado\n", ui::StyleSuccess("✓"));
    io.out.flush();
    noteTokenPlace(io, *stored);
    return true;
}

support::Result<void> cloneRepos(Streams& io, const std::string& org, const std::string& basePath, int jobs) {
    section(io, "Passo 4 — Clonar repositórios");
    auto unverified = [&](const support::Error& why) {
        fmt::print(io.out, "  {} Não foi possível verificar token: {}\n", ui::StyleWarning("⚠"),
                   why.Message());
    };
    // A token that cannot be read back is reported like one that GitHub refuses,
    // instead of asking GitHub about an empty one.
    auto token = auth::Get();
    if (!token) {
        unverified(token.error());
        return {};
    }
    // Shared: a query of the wizard may outlast its run (see ui::WizardModel).
    auto client = std::make_shared<github::Client>(newClient(*token));
    auto info = client->CheckToken();
    if (!info) {
        unverified(info.error());
        return {};
    }
    io.out.flush();
    const CloneRun run;
    auto result = ui::RunWizard(std::move(client), org, basePath, info->Login, jobs, run.Options());
    if (!result) return support::Fail(result.error());
    // The reasons left with the screen: they are told here, as `repos clone` tells them.
    for (const auto& failed : result->Failures) printCloneFailure(io, failed.Name, failed.Reason);
    if (result->Canceled)
        fmt::print(io.out, "  {}\n", ui::StyleMuted("Operação cancelada."));
    else if (result->Empty())
        fmt::print(io.out, "  {}\n", ui::StyleMuted("Nenhum repositório selecionado."));
    return {};
}

void printSetupDone(Streams& io) {
    fmt::print(io.out, "\n{} Onboarding concluído!\n\n", ui::StyleSuccess("✓"));
    io.out.flush();
}

}  // namespace

support::Result<void> runSetup(Streams& io, const SetupOptions& opts) {
    // Refused before the first step: a wrong value is told at once, not after the
    // tools, the folders and a typed token, and nothing has changed yet.
    auto jobs = cloneJobs();
    if (!jobs) return support::Fail(jobs.error());
    fmt::print(io.out, "\n{}\n\n", ui::StyleTitle(" Orvanta — Onboarding "));
    fmt::print(io.out, "{}\n", ui::StyleMuted("Bem-vindo(a) à Orvanta! Vamos configurar seu ambiente."));

    checkTools(io);
    const std::string basePath = workspace::DefaultBasePath();
    makeFolders(io, basePath);

    auto haveToken = ensureToken(io);
    if (!haveToken) return support::Fail(haveToken.error());
    if (*haveToken) {
        if (auto cloned = cloneRepos(io, opts.org, basePath, *jobs); !cloned) return cloned;
    }
    printSetupDone(io);
    return {};
}

}  // namespace orvanta::cmd
