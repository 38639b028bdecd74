/*
 * Implements the `auth set`, `auth status` and `auth clear` commands. `set` prints how to create a
 * token, then reads it through readTokenInput and refuses an empty one. It stores the token with
 * auth::SetWhere and reports where it went. `status` only asks auth::IsConfigured. `clear` removes
 * the token only after a confirming answer from readAnswer.
 */
#include <string>

#include <fmt/format.h>

#include "auth/token.hpp"
#include "cmd/handlers.hpp"
#include "cmd/token_prompt.hpp"
#include "support/text.hpp"
#include "ui/styles.hpp"

namespace orvanta::cmd {

namespace {

void printTokenInstructions(std::ostream& out) {
    out << fmt::format("\n{}\n\n", ui::StyleTitle(" Orvanta — Configurar GitHub Token "));
    out << "Crie um token em: " << tokenSettingsURL() << '\n'
        << '\n'
        << ui::StyleBold("Token clássico (recomendado):") << '\n'
        << "  Escopos: repo, read:org\n"
        << '\n'
        << ui::StyleBold("Token fine-grained:") << '\n'
        << "  Resource owner: orvanta (a organização)\n"
        << "  Repository access: All repositories\n"
        << "  Permissions → Repository → Contents: Read\n"
        << "  Permissions → Organization → Members: Read\n";
}

/// The first word of the next line of `in`, lower-cased; empty on an empty line,
/// at end of input or on a read error.
std::string readAnswer(std::istream& in) {
    std::string line;
    // An answer is a word; a runaway line is not one, and reading stops there.
    constexpr std::size_t limit = 4096;
    char c = 0;
    // Reads one byte at a time up to the newline, which is consumed but not kept.
    while (in.get(c) && c != '\n') {
        // The byte that overflows the limit is consumed, and the rest of that line stays unread in
        // the stream.
        if (line.size() == limit) return {};
        line.push_back(c);
    }
    std::string_view rest = support::TrimSpace(line);
    // With no blank, find gives npos and substr keeps the whole rest. For example, "  S \n"
    // becomes "S" and then "s".
    const auto end = rest.find_first_of(" \t\r\v\f");
    return support::AsciiLower(rest.substr(0, end));
}

}  // namespace

support::Result<void> runAuthSet(Streams& io) {
    printTokenInstructions(io.out);
    io.out << "Token: ";
    auto token = readTokenInput(io);
    if (!token) return support::Fail(token.error());
    if (token->empty()) return support::Fail("token não pode ser vazio");

    // SetWhere returns the place the token was saved in, which noteTokenPlace then reports.
    auto stored = auth::SetWhere(*token);
    if (!stored) return support::Fail(support::Wrap("erro ao salvar token: ", stored.error()));
    // Flushed so that the confirmation is out before the note about the storage place follows.
    io.out << fmt::format("\n{} Token configurado com sucesso\n", ui::StyleSuccess("✓")) << std::flush;
    noteTokenPlace(io, *stored);
    return {};
}

support::Result<void> runAuthStatus(Streams& io) {
    if (auth::IsConfigured()) {
        io.out << fmt::format("{} Token configurado\n", ui::StyleSuccess("✓"));
    } else {
        io.out << fmt::format("{} Token não configurado — execute: orvanta-cli auth set\n",
                              ui::StyleError("✗"));
    }
    return {};
}

support::Result<void> runAuthClear(Streams& io) {
    io.out << "Remover token? [s/N] " << std::flush;
    // Only a first word equal to "s" in any case removes the token. An empty line, end of input, a
    // read error, an overlong line or any other word cancels, and that still counts as success.
    if (readAnswer(io.in) != "s") {
        io.out << "Operação cancelada.\n";
        return {};
    }
    if (auto r = auth::Clear(); !r) return support::Fail(support::Wrap("erro ao remover token: ", r.error()));
    io.out << fmt::format("{} Token removido\n", ui::StyleSuccess("✓"));
    return {};
}

}  // namespace orvanta::cmd
