#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "areas/areas.hpp"
#include "auth/secret_service.hpp"
#include "auth/token_file.hpp"
#include "cmd/git_protocol.hpp"
#include "cmd/session.hpp"
#include "cmd/tree.hpp"
#include "github/client.hpp"
#include "support/system.hpp"
#include "support/text.hpp"
#include "support/version.hpp"
#include "tui/style.hpp"
#include "workspace/workspace.hpp"

// The manual pages are written out from the same tree that prints the help, so a
// command or flag cannot be added, renamed or reworded in one and not the other.
// The commands' own texts stay as help shows them, and so do the parser's English
// ones ("help for ..."); the page's own framing (headings, the descriptions of the
// environment, files and exit statuses) is in Brazilian Portuguese like the rest
// of the program. Every text passes through `escaped`, so letters beyond ASCII
// reach roff as named code points.

namespace orvanta::cmd {

namespace {

/// Roff source with its letters beyond ASCII written as named code points, so
/// that the page reads the same whatever encoding the formatter assumes.
std::string asciiRoff(std::string_view roff) {
    std::string out;
    for (std::size_t at = 0; at < roff.size();) {
        if (static_cast<unsigned char>(roff[at]) < 0x80) {
            out += roff[at++];
        } else {
            out += fmt::format("\\[u{:04X}]", static_cast<std::uint32_t>(support::NextCodePoint(roff, at)));
        }
    }
    return out;
}

/// `text` as roff input text: plain ASCII, whatever encoding the formatter
/// assumes. Letters beyond ASCII become named code points, a backslash prints as
/// itself, and "-" is the ASCII dash users type rather than a hyphen that may be
/// set as another glyph. Control characters have no business in a page.
std::string escaped(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += fmt::format("\\[u{:04X}]", static_cast<std::uint32_t>(support::NextCodePoint(text, at)));
            continue;
        }
        ++at;
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if (c == '\t' || c == '\n' || static_cast<unsigned char>(c) >= 0x20) {
            out += c;
        }
    }
    return out;
}

/// One input line of running text: a leading "." or "'" would make it a request.
std::string textLine(std::string_view text) {
    std::string line = escaped(text);
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
    return line + "\n";
}

/// A section heading.
std::string heading(std::string_view title) {
    return ".SH " + escaped(title) + "\n";
}

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

/// A help text as paragraphs, split at blank lines. Lines of running text are
/// filled to the page's width; indented lines (the numbered steps of `setup`, the
/// commands to type in `completion`) keep their line breaks and spacing.
std::string paragraphs(std::string_view text) {
    std::string out;
    bool blank = false, keeping = false;
    for (const std::string& line : linesOf(text)) {
        if (line.find_first_not_of(" \t") == std::string::npos) {
            blank = true;
            continue;
        }
        const bool indented = line[0] == ' ' || line[0] == '\t';
        if (keeping && (blank || !indented)) {
            out += ".fi\n";
            keeping = false;
        }
        if (blank && !out.empty()) out += ".PP\n";
        blank = false;
        if (indented && !keeping) {
            out += ".nf\n";
            keeping = true;
        }
        out += textLine(line);
    }
    if (keeping) out += ".fi\n";
    return out;
}

/// The page name of a command: its path joined by dashes ("orvanta-cli-repos-clone").
std::string pageName(const Command& cmd) {
    std::string name = cmd.path();
    for (char& c : name) {
        if (c == ' ') c = '-';
    }
    return name;
}

std::string reference(const Command& cmd) {
    return fmt::format(".BR {} (1)", escaped(pageName(cmd)));
}

const Command& rootOf(const Command& cmd) {
    return cmd.parent == nullptr ? cmd : rootOf(*cmd.parent);
}

std::string header(const Command& cmd, std::string_view date) {
    const std::string title = support::AsciiUpper(pageName(cmd));
    // The date is the caller's (the last commit's), never the clock's: the page is
    // the same whenever it is built. Not hyphenated nor justified: names of commands, flags and variables
    // must read as typed.
    return fmt::format(".TH {} 1 \"{}\" \"{} {}\" \"{}\"\n.nh\n.ad l\n{}{} \\- {}", escaped(title),
                       escaped(date), escaped(rootOf(cmd).name), support::Version,
                       escaped("Comandos do usuário"), heading("NOME"), escaped(pageName(cmd)),
                       textLine(cmd.shortText));
}

// The command lines of the usage text, one per line.
std::string synopsis(const Command& cmd) {
    std::string out = heading("SINOPSE");
    const auto line = [&](std::string_view args) {
        out += fmt::format(".B {}\n", escaped(cmd.path()));
        if (!args.empty()) out += textLine(args);
        out += ".br\n";
    };
    if (cmd.runnable()) {
        const std::string flags = cmd.flagsInUseLine ? "[flags]" : "";
        line(cmd.useArgs.empty() ? flags : cmd.useArgs + (flags.empty() ? "" : " ") + flags);
    }
    if (!cmd.children.empty()) line("[command]");
    return out;
}

std::string flagItem(std::string_view names, std::string_view help, const std::vector<std::string>& values,
                     std::string_view defaultValue) {
    std::string out = fmt::format(".TP\n{}\n{}", names, textLine(help));
    if (!values.empty()) {
        std::string list;
        for (const std::string& v : values) list += (list.empty() ? "" : ", ") + v;
        out += ".br\n" + textLine("Valores: " + list + ".");
    }
    if (!defaultValue.empty()) out += ".br\n" + textLine(fmt::format("Padrão: {}.", defaultValue));
    return out;
}

// The same flags, type words and defaults as the "Flags:" section of the help.
std::string options(const Command& cmd) {
    std::vector<const Flag*> flags;
    flags.reserve(cmd.flags.size());
    for (const Flag& f : cmd.flags) flags.push_back(&f);
    std::ranges::sort(flags, {}, &Flag::name);
    std::string out = heading("OPÇÕES");
    bool helpDone = false;
    const auto helpFlag = [&] {
        out += flagItem(R"(.BR \-h ", " \-\-help)", "help for " + cmd.name, {}, {});
        helpDone = true;
    };
    for (const Flag* f : flags) {
        if (!helpDone && f->name > "help") helpFlag();
        if (f->takesValue()) {
            out += flagItem(fmt::format(R"(.BI \-\-{} " string")", escaped(f->name)), f->help, f->values,
                            f->defaultValue.empty() ? "" : support::Quote(f->defaultValue));
        } else {
            out += flagItem(fmt::format(".B \\-\\-{}", escaped(f->name)), f->help, {},
                            f->defaultValue == "false" ? "" : f->defaultValue);
        }
    }
    if (!helpDone) helpFlag();
    return out;
}

void allBelow(const Command& cmd, std::vector<const Command*>& out) {
    for (const Command& c : cmd.children) {
        out.push_back(&c);
        allBelow(c, out);
    }
}

std::string commandItems(const std::vector<const Command*>& commands) {
    std::string out = heading("COMANDOS");
    for (const Command* c : commands) {
        out += fmt::format(".TP\n.B {}\n{}", escaped(c->path()), textLine(c->shortText));
        out += ".br\nVeja\n" + reference(*c) + ".\n";
    }
    return out;
}

// What the program reads and keeps outside its command line, for the main page.
// These describe behaviour below the command tree, so they are written here; the
// names of variables, files and entries are those the code reads. Written as roff;
// its letters beyond ASCII become named code points on the way out.

/// One variable of the environment: its name and what it does, in roff.
struct EnvironmentFact {
    std::string_view name;
    std::string text;
};

std::vector<EnvironmentFact> environmentFacts() {
    const std::string caFile = escaped(github::CAFileVariable);
    const std::string caDir = escaped(github::CADirVariable);
    const std::string cliColorForce = escaped(tui::CliColorForceVariable);
    return {
        {github::APIRootVariable,
         fmt::format(R"(A raiz da API REST do GitHub, para o GitHub Enterprise Server (por exemplo
https://github.example.com/api/v3/); {} quando não
definida. Só https:// é aceito, exceto http:// simples para um endereço de
loopback, para que o token nunca atravesse uma rede sem criptografia.
)",
                     escaped(github::DefaultAPIRoot))},
        {github::CAFileVariable, R"(Arquivo PEM com as autoridades certificadoras em que confiar nas conexões
com o GitHub, no lugar das do sistema (como faz a ferramenta curl).
)"},
        {github::CADirVariable,
         fmt::format(R"(Pasta de autoridades certificadoras, organizada como a do c_rehash, no lugar
da do sistema. Sem
.B {}
nem
.BR {} ,
vale o repositório de certificados do sistema.
)",
                     caFile, caDir)},
        {DebugVariable, fmt::format(R"(Com o valor
.BR {} ,
cada pedido à API do GitHub escreve, ao terminar, uma linha na saída de erro:
método, endereço, status, protocolo, a conexão usada e se foi reaproveitada,
bytes recebidos, tempo gasto e o limite de requisições restante. Nunca o
token, um corpo ou outro cabeçalho. Com outro valor, ou sem ela, nada é
escrito.
)",
                                    escaped(DebugAPIValue))},
        {GitProtocolVariable, R"(Como os clones chegam ao GitHub:
.B ssh
(o padrão, também quando não definida) usa o endereço SSH de cada
repositório;
.B https
usa o endereço HTTPS e entrega ao git o token salvo por um auxiliar de
credenciais que vale só durante a execução e só para o servidor web da API
(github.com para api.github.com; o próprio servidor do GitHub Enterprise), por
https: o token nunca vai para a linha de comando, para um arquivo, para o
.I .git/config
do clone nem para a saída, e o git nunca pergunta nada no terminal. O remote
do clone fica com o endereço https simples; para continuar enviando (push)
a partir dele, configure qualquer auxiliar de credenciais do git (por exemplo
.BR "git config \-\-global credential.helper store" ),
com o token como senha. Outro valor é recusado antes de qualquer coisa.
)"},
        {tui::NoColorVariable, "Quando definida e não vazia, nenhuma cor ou estilo de texto é escrito.\n"},
        {tui::CliColorVariable, fmt::format(R"(Quando 0, nenhuma cor ou estilo de texto é escrito, a menos que
.B {}
os peça.
)",
                                            cliColorForce)},
        {tui::CliColorForceVariable,
         R"(Quando definida e diferente de 0, as cores são escritas mesmo quando a saída
padrão não é um terminal.
)"},
        {support::HomeVariable, R"(A pasta pessoal, onde fica o arquivo do token; abaixo dela também o
workspace, para um usuário sem entrada na base de usuários.
)"},
    };
}

std::string environmentSection() {
    std::string out = ".SH AMBIENTE\n";
    for (const EnvironmentFact& fact : environmentFacts())
        out += fmt::format(".TP\n.B {}\n{}", escaped(fact.name), fact.text);
    return out;
}

/// The areas of the workspace as a sentence: those made up front, then the one
/// made on first use.
std::string workspaceAreas() {
    std::string out;
    for (const std::string_view area : workspace::FolderAreas) out += fmt::format("{}, ", area);
    return fmt::format("{}e {} quando necessária", out, areas::AllAreas.back());
}

std::string filesSection(std::string_view program) {
    return fmt::format(R"(.SH ARQUIVOS
.TP
Chaveiro do Secret Service
O token do GitHub fica no chaveiro Secret Service da sessão gráfica (o GNOME
Keyring, por exemplo), como a entrada com os atributos
.B service
=
.B {}
e
.B username
=
.BR {} .
.TP
.I ~/{}/{}
O token quando nenhum Secret Service está ao alcance: legível só pelo dono
(modo 0600, numa pasta de modo 0700).
O token nunca é exibido;
.B {} auth clear
o remove dos dois lugares.
.TP
.I ~/.ssh/known_hosts
Antes do primeiro clone por SSH, quando o ssh ainda não conhece o servidor
SSH do GitHub da API em uso (e a API é acessada por https, e nenhum comando
ssh próprio foi escolhido em GIT_SSH_COMMAND, GIT_SSH ou core.sshCommand),
as chaves de host que a API publica são acrescentadas ao fim deste arquivo,
criado com modo 0600 (numa pasta de modo 0700) quando falta. Nada do que já
está nele é mudado.
.TP
.I ~/{}/{}/
O workspace: uma pasta por área ({}), cada repositório clonado na pasta da sua
área.
)",
                       escaped(auth::ServiceName), escaped(auth::AccountName), escaped(auth::FileFolder),
                       escaped(auth::FileName), escaped(program), escaped(workspace::DefaultBaseInHome),
                       escaped(workspace::OrgFolder), escaped(workspaceAreas()));
}

constexpr std::string_view exitSection = R"(.SH STATUS DE SAÍDA
.TP
.B 0
O comando teve sucesso; também depois da ajuda, e para um comando de grupo
dado sem um dos seus subcomandos.
.TP
.B 1
O comando falhou: um comando ou flag desconhecido, uma flag sem o seu valor,
ou um erro do próprio comando, relatado na saída de erro depois de
"Error:" com o uso do comando.
.B orvanta\-cli doctor
também termina com status 1, depois do seu relatório, quando falta uma
ferramenta essencial.
)";

std::string programSections(std::string_view program) {
    return environmentSection() + filesSection(program) + std::string(exitSection);
}

std::string page(const Command& cmd, std::string_view date) {
    const bool program = cmd.parent == nullptr;
    std::string out = header(cmd, date) + synopsis(cmd) + heading("DESCRIÇÃO") +
                      paragraphs(cmd.longText.empty() ? cmd.shortText : cmd.longText);
    if (program) {
        out += ".PP\n" + textLine("Sem um comando, abre um menu em tela cheia com os comandos principais.");
        out += textLine("Todo comando responde a") + ".B \\-h\n" + textLine("e") + ".BR \\-\\-help ,\n" +
               textLine("e") + ".B orvanta\\-cli help\n.I comando\n" + textLine("mostra a mesma ajuda.");
    }
    std::vector<const Command*> listed;
    if (program) {
        allBelow(cmd, listed);
    } else {
        for (const Command& c : cmd.children) listed.push_back(&c);
    }
    if (!listed.empty()) out += commandItems(listed);
    out += options(cmd);
    if (program) out += asciiRoff(programSections(cmd.name));

    std::vector<std::string> related;
    if (!program) related.push_back(reference(*cmd.parent));
    for (const Command& c : cmd.children) related.push_back(reference(c));
    if (program) related.emplace_back(".BR git (1)");
    out += heading("VEJA TAMBÉM");
    for (std::size_t i = 0; i < related.size(); ++i)
        out += related[i] + (i + 1 < related.size() ? ",\n" : "\n");
    return out;
}

void collectPages(const Command& cmd, std::string_view date, std::vector<ManPage>& out) {
    out.push_back({pageName(cmd), page(cmd, date)});
    for (const Command& c : cmd.children) collectPages(c, date, out);
}

}  // namespace

std::vector<ManPage> manPages(const Command& root, std::string_view date) {
    std::vector<ManPage> out;
    collectPages(root, date, out);
    return out;
}

}  // namespace orvanta::cmd
