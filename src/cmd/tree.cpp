#include "cmd/tree.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "cmd/flags.hpp"
#include "cmd/handlers.hpp"
#include "doctor/catalogue.hpp"
#include "github/repo.hpp"
#include "support/text.hpp"

namespace orvanta::cmd {

namespace {

// A handler that reads no flags.
Action runs(Handler handler) {
    return [handler](Streams& io, const Invocation&) { return handler(io); };
}

// A handler handed its options, made from the values the parser read.
template <class Options>
Action runs(support::Result<void> (*handler)(Streams&, const Options&),
            Options (*options)(const FlagValues&)) {
    return
        [handler, options](Streams& io, const Invocation& call) { return handler(io, options(call.flags)); };
}

Command leaf(std::string name, std::string shortText, Action action, std::vector<Flag> flags = {},
             std::string longText = {}) {
    Command c;
    c.name = std::move(name);
    c.shortText = std::move(shortText);
    c.longText = std::move(longText);
    c.action = std::move(action);
    c.flags = std::move(flags);
    return c;
}

Command group(std::string name, std::string shortText, std::vector<Command> children,
              std::string longText = {}) {
    Command c;
    c.name = std::move(name);
    c.shortText = std::move(shortText);
    c.longText = std::move(longText);
    c.children = std::move(children);
    return c;
}

Flag textFlag(std::string name, std::string help, std::string defaultValue = {}) {
    Flag f;
    f.name = std::move(name);
    f.help = std::move(help);
    f.defaultValue = std::move(defaultValue);
    return f;
}

Flag boolFlag(std::string name, std::string help) {
    Flag f;
    f.name = std::move(name);
    f.help = std::move(help);
    f.boolean = true;
    f.defaultValue = "false";
    return f;
}

// The areas a repository can be filed under; the doctor knows fewer.
Flag repoAreaFlag(std::string help) {
    Flag f = textFlag("area", std::move(help));
    f.values.assign(github::AllAreas.begin(), github::AllAreas.end());
    return f;
}

Flag orgFlag() {
    return textFlag("org", "Nome da organização GitHub", defaultOrg);
}

// A topic word as the parser shows it: in backquotes, or as a quoted literal when
// it holds a backquote or a byte that is not plain printable text.
std::string topicWord(const std::string& word) {
    if (word.find('`') == std::string::npos && support::StripControl(word) == word) return "`" + word + "`";
    return support::Quote(word);
}

// `help PATH` prints the help of the command that PATH names, found the way the
// command line itself is. Words past a command without such a child are ignored,
// as every command ignores extra words. A path that names nothing is not a
// failure of `help`: it says so on stderr, with the root's usage, and succeeds.
support::Result<void> runHelp(Streams& io, const Invocation& call) {
    const std::vector<std::string>& words = call.words;
    const Command& root = commandTree();
    const Found found = findCommand(root, words);
    if (found.cmd == &root && firstCommandWord(root, found.rest) < found.rest.size()) {
        std::string topics;
        for (const std::string& word : words) topics += (topics.empty() ? "" : " ") + topicWord(word);
        io.err << "Unknown help topic [" << topics << "]\n" << usageText(root, false);
        return {};
    }
    io.out << helpText(*found.cmd);
    return {};
}

// The parser's own commands speak English, like its error messages.
Command completionCommand() {
    std::vector<Command> shells;
    for (const CompletionShell& shell : completionShells()) {
        Action print = [&shell](Streams& io, const Invocation& call) -> support::Result<void> {
            io.out << shell.script(commandTree(), !call.flags.isOn("no-descriptions"));
            return {};
        };
        const std::string name(shell.name);
        Command script = leaf(
            name, "Generate the autocompletion script for " + name, std::move(print),
            {boolFlag("no-descriptions", "disable completion descriptions")},
            fmt::format("Generate the autocompletion script for the {} shell.\n\n{}", name, shell.howTo));
        script.takesWords = false;
        script.flagsInUseLine = false;
        shells.push_back(std::move(script));
    }
    return group("completion", "Generate the autocompletion script for the specified shell",
                 std::move(shells),
                 "Generate the autocompletion script for orvanta-cli for the specified shell.\n"
                 "See each sub-command's help for details on how to use the generated script.");
}

Command makeTree() {
    Command help = leaf("help", "Help about any command", runHelp, {},
                        "Help provides help for any command in the application.\n"
                        "Simply type orvanta-cli help [path to command] for full details.");
    help.useArgs = "[command]";
    Flag basePath =
        textFlag("base-path", "Caminho base para criar a estrutura (padrão: ~/Documents/Projects)");
    basePath.folderValue = true;
    Flag doctorArea = textFlag("area", "Filtrar ferramentas por área (backend, frontend, mobile, infra)");
    doctorArea.values = doctor::ValidAreas();

    Command root = leaf("orvanta-cli", "CLI de onboarding para devs da Orvanta", runs(runRoot), {},
                        "orvanta-cli automatiza o setup inicial do ambiente de desenvolvimento.");
    root.children = {
        group("auth", "Gerencia autenticação com o GitHub",
              {
                  leaf("set", "Configura o GitHub Personal Access Token", runs(runAuthSet)),
                  leaf("status", "Exibe o status da autenticação", runs(runAuthStatus)),
                  leaf("clear", "Remove o token de autenticação armazenado", runs(runAuthClear)),
                  leaf("check", "Diagnóstica o token: scopes, usuário e acesso a repos privados",
                       runs(runAuthCheck)),
              }),
        completionCommand(),
        leaf("doctor", "Verifica ferramentas de desenvolvimento instaladas", runs(runDoctor, doctorOptions),
             {std::move(doctorArea)},
             "Verifica se todas as ferramentas necessárias estão instaladas e exibe instruções de instalação "
             "para as ausentes."),
        std::move(help),
        group("repos", "Gerencia repositórios da Orvanta",
              {
                  leaf("clone", "Clona repositórios (wizard por time ou filtro direto)",
                       runs(runReposClone, cloneOptions),
                       {
                           repoAreaFlag("Filtrar por área — ignora seletor de time (legado)"),
                           boolFlag("all", "Clonar tudo sem wizard — pode combinar com --area"),
                           orgFlag(),
                       }),
                  leaf("list", "Lista repositórios disponíveis sem clonar", runs(runReposList, reposOptions),
                       {repoAreaFlag("Filtrar por área"), orgFlag()}),
                  leaf("teams", "Lista os times da org aos quais você pertence",
                       runs(runReposTeams, reposOptions), {orgFlag()}),
              }),
        leaf("setup", "Executa o fluxo completo de onboarding", runs(runSetup, setupOptions), {orgFlag()},
             "Executa o fluxo completo de onboarding em 4 passos:\n"
             "  1. Doctor    — verifica ferramentas instaladas\n"
             "  2. Workspace — cria estrutura de pastas\n"
             "  3. Auth      — configura autenticação GitHub\n"
             "  4. Repos     — clona repositórios selecionados"),
        leaf("version", "Exibe a versão do orvanta-cli", runs(runVersion)),
        leaf("workspace", "Cria a estrutura de pastas padrão da Orvanta",
             runs(runWorkspace, workspaceOptions), {std::move(basePath)},
             "Cria a estrutura de diretórios em ~/Documents/Projects/orvanta/:\n"
             "  backend/  frontend/  mobile/  libs/  infra/  agents/\n\n"
             "A operação é idempotente — re-executar não destrói pastas existentes."),
    };
    return root;
}

}  // namespace

// Sorting here keeps the table above free to follow the order people read it in.
void linkTree(Command& cmd) {
    std::ranges::sort(cmd.children, {}, &Command::name);
    for (Command& child : cmd.children) {
        child.parent = &cmd;
        linkTree(child);
    }
}

std::string Command::path() const {
    return parent == nullptr ? name : parent->path() + " " + name;
}

const Command* Command::child(std::string_view childName) const {
    for (const Command& c : children) {
        if (c.name == childName) return &c;
    }
    return nullptr;
}

namespace {

// Whether the walk must skip the word after `word`: a flag written "--name" or
// "-n" takes the next word as its value unless `cmd` knows it as a boolean. An
// unknown flag takes it too, so "repos --nope teams" stays in `repos`.
bool skipsNextWord(const Command& cmd, std::string_view word) {
    if (word.find('=') != std::string_view::npos) return false;
    if (word.starts_with("--")) {
        const std::string_view name = word.substr(2);
        if (name == "help") return false;
        return std::ranges::none_of(cmd.flags,
                                    [&](const Flag& f) { return f.name == name && !f.takesValue(); });
    }
    // Every command's one shorthand is -h, a boolean.
    return word.size() == 2 && word[0] == '-' && word[1] != 'h';
}

}  // namespace

std::size_t firstCommandWord(const Command& cmd, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        if (skipsNextWord(cmd, word)) {
            ++i;
        } else if (!word.empty() && word[0] != '-') {
            return i;
        }
    }
    return args.size();
}

Found findCommand(const Command& root, const std::vector<std::string>& args) {
    Found found{&root, args};
    for (;;) {
        const std::size_t at = firstCommandWord(*found.cmd, found.rest);
        if (at == found.rest.size()) break;
        const Command* next = found.cmd->child(found.rest[at]);
        if (next == nullptr) break;
        found.rest.erase(found.rest.begin() + static_cast<std::ptrdiff_t>(at));
        found.cmd = next;
    }
    return found;
}

const Command& commandTree() {
    static Command tree = makeTree();
    static const bool linked = (linkTree(tree), true);
    (void)linked;
    return tree;
}

}  // namespace orvanta::cmd
