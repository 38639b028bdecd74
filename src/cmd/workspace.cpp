/*
 * Runs the `workspace` command: picks the base path, asks workspace::Setup to create the folder
 * structure under it, and prints one line per folder it reports (created, already there or failed)
 * between a title and a closing success line. workspaceReport takes the base path and the
 * superuser answer as arguments, and runWorkspace supplies the real ones.
 */
#include "cmd/workspace.hpp"

#include <fmt/ostream.h>

#include "cmd/flags.hpp"
#include "cmd/handlers.hpp"
#include "ui/styles.hpp"
#include "workspace/workspace.hpp"

namespace orvanta::cmd {

support::Result<void> workspaceReport(Streams& io, std::string_view basePath, bool asRoot) {
    if (asRoot) {
        fmt::print(io.out, "{}\n",
                   ui::StyleWarning("⚠ Executando como root — verifique as permissões das pastas criadas"));
    }
    fmt::print(io.out, "\n{}\n\n", ui::StyleTitle(" Orvanta — Criando Workspace "));
    fmt::print(io.out, "Base: {}\n\n", ui::StyleBold(basePath));

    for (const auto& r : workspace::Setup(basePath)) {
        switch (r.Status) {
            case workspace::StatusCreated:
                fmt::print(io.out, "  {} {}\n", ui::StyleSuccess("✓"), r.Path);
                break;
            case workspace::StatusExists:
                fmt::print(io.out, "  {} {}\n", ui::StyleMuted("="), ui::StyleMuted(r.Path + " (já existe)"));
                break;
            case workspace::StatusError:
                fmt::print(io.out, "  {} {}: {}\n", ui::StyleError("✗"), r.Path,
                           r.Err ? r.Err->Message() : std::string());
                break;
        }
    }

    // A folder that failed is shown on its own line; the command still succeeds.
    fmt::print(io.out, "\n{}\n", ui::StyleSuccess("Workspace pronto!"));
    return {};
}

support::Result<void> runWorkspace(Streams& io, const WorkspaceOptions& opts) {
    // An empty --base-path falls back to workspace::DefaultBasePath().
    std::string basePath = opts.basePath.empty() ? workspace::DefaultBasePath() : opts.basePath;
    return workspaceReport(io, basePath, workspace::IsRunningAsRoot());
}

}  // namespace orvanta::cmd
