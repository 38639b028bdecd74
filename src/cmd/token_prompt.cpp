#include "cmd/token_prompt.hpp"

#include <unistd.h>

#include <iostream>
#include <string_view>

#include "cmd/session.hpp"
#include "github/client.hpp"
#include "support/text.hpp"
#include "support/tty.hpp"
#include "ui/styles.hpp"

namespace orvanta::cmd {

namespace {

const support::Error errTokenTooLong("token muito longo: o limite é de 64 KiB");
// A byte that no token holds and that no HTTP header may carry: the client would
// refuse such a token on every request, so it is refused before it is stored.
const support::Error errTokenControl(
    "token inválido: contém caracteres de controle; cole apenas o token, como o GitHub o mostra");

// True when the handler reads the process's own standard input, the only stream
// that can be the terminal (tests hand handlers a string stream).
bool inputIsTerminal(const Streams& io) {
    return io.in.rdbuf() == std::cin.rdbuf() && support::IsTerminal(STDIN_FILENO);
}

enum class LineRead { Line, End, TooLong };

/// One line of `in` without its end, at most `limit` bytes.
LineRead readLine(std::istream& in, std::size_t limit, std::string& line) {
    line.clear();
    char c = 0;
    while (in.get(c)) {
        if (c == '\n') return LineRead::Line;
        if (line.size() == limit) return LineRead::TooLong;
        line.push_back(c);
    }
    return line.empty() ? LineRead::End : LineRead::Line;
}

}  // namespace

support::Result<std::string> readTokenInput(Streams& io) {
    io.out.flush();
    if (inputIsTerminal(io)) {
        auto line = support::ReadHiddenLine(STDIN_FILENO);
        io.out << '\n' << std::flush;
        if (!line) return support::Fail(support::Wrap("erro ao ler token: ", line.error()));
        const std::string_view token = support::TrimSpace(*line);
        if (support::HasControl(token)) return support::Fail(errTokenControl);
        return std::string(token);
    }
    std::string line;
    switch (readLine(io.in, maxTokenLine, line)) {
        case LineRead::TooLong:
            return support::Fail(errTokenTooLong);
        case LineRead::End:
            return std::string();
        case LineRead::Line:
            break;
    }
    const std::string_view token = support::TrimSpace(line);
    if (support::HasControl(token)) return support::Fail(errTokenControl);
    return std::string(token);
}

std::string tokenSettingsURL() {
    return github::TokenSettingsURL(configuredAPIRoot());
}

void noteTokenPlace(Streams& io, const auth::Stored& stored, std::string_view indent) {
    if (stored.place != auth::Place::File) return;
    io.err << indent << ui::StyleWarning("⚠")
           << " O chaveiro do sistema não aceitou o token; ele foi salvo no arquivo "
           << support::Quote(stored.filePath) << ", legível apenas pelo seu usuário.\n";
}

}  // namespace orvanta::cmd
