/*
 * Runs the tool diagnosis. It checks the whole catalogue, or the tools of one area given by name
 * in any case, and prints one line per tool in one of three states. A summary follows. When an
 * essential tool is missing, it returns errExitFailure, so the process exits with status 1 after
 * only its own message.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/flags.hpp"
#include "cmd/handlers.hpp"
#include "doctor/check.hpp"
#include "support/text.hpp"
#include "ui/styles.hpp"

namespace orvanta::cmd {

namespace {

// There are three states: not found, with its install command; found but failing, with the cause;
// found, with its version if known.
void printResult(std::ostream& out, const doctor::ToolResult& r) {
    if (!r.Found) {
        out << fmt::format("  {} {:<12} {}\n", ui::StyleError("✗"), r.Tool.Name,
                           ui::StyleMuted("não encontrado"));
        out << fmt::format("    {} {}\n", ui::StyleMuted("→"), ui::StyleMuted(r.InstallCmd()));
    } else if (r.Err) {
        out << fmt::format("  {} {:<12} {}\n", ui::StyleWarning("⚠"), r.Tool.Name,
                           ui::StyleWarning("instalado mas com erro"));
        // The cause may carry a program's own words: shown line by line, inert.
        out << fmt::format("    {} {}\n", ui::StyleMuted("→"), support::DisplayLines(r.Err->Message()));
    } else {
        // An empty version leaves the last column blank.
        std::string version = r.Version.empty() ? "" : ui::StyleMuted("(" + r.Version + ")");
        out << fmt::format("  {} {:<12} {}\n", ui::StyleSuccess("✓"), r.Tool.Name, version);
    }
}

}  // namespace

support::Result<void> runDoctor(Streams& io, const DoctorOptions& opts) {
    io.out << fmt::format("\n{}\n\n", ui::StyleTitle(" Orvanta — Diagnóstico de Ferramentas "));

    std::vector<doctor::Tool> tools;
    const std::string& area = opts.area;
    if (area.empty()) {
        tools = doctor::Catalogue();
    } else {
        // An unknown area yields nullopt, and the error lists the valid areas.
        std::optional<std::string> canonical = doctor::CanonicalToolArea(area);
        if (!canonical) {
            return support::Fail(support::Errorf("área inválida {} — válidas: {}", support::Quote(area),
                                                 fmt::join(doctor::ValidAreas(), ", ")));
        }
        // "Backend" passes the case-blind validity test; report on the tools of the
        // area it names rather than on none at all.
        tools = doctor::ToolsForArea(*canonical);
        // The area is echoed as typed, not in its canonical form.
        io.out << fmt::format("Área: {}\n\n", ui::StyleBold(area));
    }

    std::vector<doctor::ToolResult> results = doctor::Check(tools);
    // Only Found counts, so a tool found but failing still allows "Ambiente pronto!".
    bool allFound = true;
    for (const doctor::ToolResult& r : results) {
        printResult(io.out, r);
        if (!r.Found) allFound = false;
    }
    io.out << "\n";

    if (allFound) {
        io.out << fmt::format("{} Ambiente pronto!\n", ui::StyleSuccess("✓"));
        return {};
    }
    // Missing essential tools fail the command, while missing optional ones only warn and return
    // success.
    if (doctor::HasEssentialMissing(results)) {
        io.out << fmt::format("{} Ferramentas essenciais ausentes — instale-as antes de continuar\n",
                              ui::StyleError("✗"));
        io.out.flush();
        // The command tree ends the process with status 1 and prints nothing more.
        return support::Fail(errExitFailure);
    }
    io.out << fmt::format("{} Algumas ferramentas opcionais não encontradas\n", ui::StyleWarning("⚠"));
    return {};
}

}  // namespace orvanta::cmd
