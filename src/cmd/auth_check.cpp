/*
 * Runs the `auth check` diagnosis. It requires a stored token, asks the GitHub client what the
 * token is (login, fine-grained or classic, scopes), then counts the repositories it can see in a
 * fixed organisation. Advice is chosen from the private count, the token type and the repo scope.
 * Every piece of output goes through one local printer that flushes at once, so progress shows
 * before each network call finishes.
 */
#include <iterator>

#include <fmt/format.h>

#include "cmd/handlers.hpp"
#include "cmd/session.hpp"
#include "github/client.hpp"
#include "ui/styles.hpp"

namespace orvanta::cmd {

using support::Fail;
using support::Result;

namespace {

// The diagnosis always inspects the organisation the tool is made for.
constexpr std::string_view checkedOrg = "orvanta";

}  // namespace

Result<void> runAuthCheck(Streams& io) {
    auto token = requireToken();
    if (!token) return Fail(token.error());
    // Formats each piece into a buffer and writes it with a flush. The format is a runtime string,
    // so its arguments are not checked at compile time.
    auto print = [&](fmt::string_view format, auto&&... args) {
        fmt::memory_buffer buf;
        fmt::vformat_to(std::back_inserter(buf), format, fmt::make_format_args(args...));
        io.out.write(buf.data(), static_cast<std::streamsize>(buf.size())) << std::flush;
    };
    print("\n{}\n\n", ui::StyleTitle(" Orvanta — Diagnóstico do Token "));

    auto client = newClient(*token);
    auto info = client.CheckToken();
    if (!info) {
        // A rate limit is no verdict on the token: its own text names the limit and its reset.
        if (support::Is(info.error(), github::ErrRateLimited)) return Fail(info.error());
        return Fail(support::Wrap("token inválido: ", info.error()));
    }

    print("  Usuário:         {}\n", ui::StyleBold(info->Login));
    // A fine-grained token reports no scopes, so its type is shown in place of the scope list.
    if (info->IsFineGrained) {
        print("  Tipo de token:   {}\n",
              ui::StyleWarning("fine-grained (scopes não reportados pelo GitHub)"));
    } else {
        print("  Scopes:          {}\n", ui::StyleBold(info->Scopes));
    }
    print("  Escopo repo:     {}\n", info->HasRepoScope
                                         ? ui::StyleSuccess("✓ presente")
                                         : ui::StyleError("✗ ausente — necessário para repos privados"));
    print("  Escopo read:org: {}\n",
          info->HasReadOrg ? ui::StyleSuccess("✓ presente") : ui::StyleWarning("⚠ ausente"));

    print("\n  Contando repos na org {}...\n", ui::StyleBold(checkedOrg));
    // A failure here is printed and the command still returns success, because the token check
    // itself passed.
    auto counts = client.CountOrgRepos(checkedOrg);
    if (!counts) {
        // The token itself works; an organisation it cannot list is part of the diagnosis.
        print("  {} Erro ao acessar org: {}\n", ui::StyleError("✗"), counts.error().Message());
        return {};
    }
    print("  Total visível:   {}\n", ui::StyleBold(std::to_string(counts->Total)));
    print("  Públicos:        {}\n", counts->Public);
    print("  Privados:        {}\n", counts->Private);
    print("\n");

    // With private repos visible, the token works. With Total > 0 and none private, advice
    // follows. With Total == 0, nothing more is printed. For example, Total 5 and Private 0 on a
    // classic token that has repo leads to the SSO hint.
    if (counts->Private > 0) {
        print("{} Token com acesso a repos privados funcionando.\n", ui::StyleSuccess("✓"));
    } else if (counts->Total > 0) {
        print("{} Nenhum repo privado visível.\n", ui::StyleWarning("⚠"));
        // Fetched only in this branch, where some advice may quote it.
        const std::string settings = client.TokenSettingsURL();
        if (info->IsFineGrained) {
            print("{}\n",
                  ui::StyleMuted("  Token fine-grained: habilite 'Repository access: All repositories' e "
                                 "'Contents: Read' no token."));
        } else if (info->HasRepoScope) {
            print("{}\n", ui::StyleMuted("  Token tem escopo repo mas não vê repos privados."));
            print("{}\n", ui::StyleMuted("  Possível causa: a org requer SSO/SAML — autorize o token em:"));
            print("{}\n", ui::StyleMuted("  " + settings + " → clique no token → 'Configure SSO'"));
        } else {
            print("{}\n", ui::StyleMuted("  Recrie o token com o escopo 'repo' em: " + settings));
        }
    }
    return {};
}

}  // namespace orvanta::cmd
