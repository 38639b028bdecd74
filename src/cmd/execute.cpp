#include "cmd/execute.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cmd/flags.hpp"
#include "cmd/tree.hpp"
#include "support/text.hpp"

namespace orvanta::cmd {

namespace {

/// The parser's tree, mirroring the command tree, with the way back from each
/// parser node to its command.
struct Parser {
    CLI::App app;
    std::map<const CLI::App*, const Command*> commands;
};

void configure(CLI::App& app, const Command& cmd, Parser& parser) {
    parser.commands[&app] = &cmd;
    app.set_help_flag("-h,--help", "help for " + cmd.name);
    // Extra words are collected rather than refused: leaf commands ignore them,
    // groups answer with their help, and unknown flags are reported afterwards
    // in the tree's own words.
    app.allow_extras();
    for (const Flag& f : cmd.flags) {
        if (auto* text = std::get_if<std::string*>(&f.variable)) {
            app.add_option("--" + f.name, **text, f.help)
                ->type_name("string")
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        } else {
            app.add_flag("--" + f.name, *std::get<bool*>(f.variable), f.help);
        }
    }
    if (!cmd.children.empty()) {
        // One subcommand at most, so that a later word naming a sibling stays an extra word.
        app.require_subcommand(0, 1);
        for (const Command& child : cmd.children)
            configure(*app.add_subcommand(child.name, child.shortText), child, parser);
    }
}

bool isFlagWord(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && word != "--" &&
           !std::isdigit(static_cast<unsigned char>(word[1]));
}

/// The parser nodes from the root down to the command the words name.
std::vector<const CLI::App*> selectedChain(const Parser& parser) {
    std::vector<const CLI::App*> chain{&parser.app};
    while (!chain.back()->get_subcommands().empty()) {
        // The leading words name the command: in "repos nada list" the path ends
        // at "repos", whose help answers, even though the parser went on to "list".
        const CLI::App* last = chain.back();
        if (last != &parser.app && !parser.commands.at(last)->runnable() &&
            std::ranges::any_of(last->remaining(), [](const std::string& w) { return !isFlagWord(w); })) {
            break;
        }
        chain.push_back(last->get_subcommands().front());
    }
    return chain;
}

std::string unknownFlagMessage(std::string_view word) {
    if (word.starts_with("--")) return fmt::format("unknown flag: {}", word.substr(0, word.find('=')));
    return fmt::format("unknown shorthand flag: '{}' in {}", word[1], word);
}

// The parser's own messages ("--org: 1 required string missing", "Could not
// convert: --all = maybe") are put in the plainer words users know from other tools.
std::string parseErrorMessage(const CLI::ParseError& e) {
    const std::string what = e.what();
    const std::string flag = what.substr(0, what.find(':'));
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr &&
        what.find(" required ") != std::string::npos && what.ends_with(" missing")) {
        return "flag needs an argument: " + flag;
    }
    constexpr std::string_view badValue = "Could not convert: ";
    if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr && what.starts_with(badValue)) {
        const std::string rest = what.substr(badValue.size());
        const auto eq = rest.find(" = ");
        if (eq != std::string::npos) {
            return fmt::format("invalid argument {} for {} flag", support::Quote(rest.substr(eq + 3)),
                               support::Quote(rest.substr(0, eq)));
        }
    }
    return what;
}

bool namesTextFlag(const Command& cmd, std::string_view name) {
    if (std::ranges::any_of(cmd.flags, [&](const Flag& f) { return f.takesValue() && f.name == name; }))
        return true;
    return std::ranges::any_of(cmd.children, [&](const Command& c) { return namesTextFlag(c, name); });
}

// "--org=" gives the flag an empty value, as "--org ''" does. The parser would read
// the empty text after "=" as no value at all and ask for one.
std::vector<std::string> splitEmptyValues(const Command& root, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
        if (w.starts_with("--") && w.size() > 3 && w.ends_with('=') && w.find('=') == w.size() - 1 &&
            namesTextFlag(root, std::string_view(w).substr(2, w.size() - 3))) {
            out.push_back(w.substr(0, w.size() - 1));
            out.emplace_back();
        } else {
            out.push_back(w);
        }
    }
    return out;
}

/// The exit status once everything written to the standard streams has reached them:
/// a report that could not be written (a full disk, /dev/full) is not a success.
int finishOutput(int status) {
    errno = 0;
    std::cout.flush();
    const bool outFailed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout;
    const int outErrno = errno;
    std::cerr.flush();
    const bool errFailed = std::fflush(stderr) != 0 || std::ferror(stderr) != 0 || !std::cerr;
    if (!outFailed && !errFailed) return status;
    if (outFailed) {
        // Straight to the descriptor: stderr's buffer may be the one that failed.
        const std::string message =
            outErrno != 0 ? fmt::format("Error: não foi possível escrever na saída padrão: {}\n",
                                        std::strerror(outErrno))
                          : std::string("Error: não foi possível escrever na saída padrão\n");
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message.data(), message.size());
    }
    return 1;
}

int report(Streams& io, const Command& cmd, std::string_view message) {
    io.err << "Error: " << message << "\n" << usageText(cmd) << "\n";
    return 1;
}

}  // namespace

int runTree(const Command& root, const std::vector<std::string>& args, Streams& io) {
    // Words after "--" are positional only, and no command reads positional words.
    const std::vector<std::string> words(args.begin(), std::ranges::find(args, "--"));

    // The root takes no words of its own, so the first word that is not a flag
    // must name one of its commands.
    auto first = std::ranges::find_if(words, [](const std::string& w) { return !isFlagWord(w); });
    if (first != words.end() && root.child(*first) == nullptr) {
        io.err << unknownWordText(
            root,
            fmt::format("unknown command {} for {}", support::Quote(*first), support::Quote(root.path())),
            *first);
        return 1;
    }

    Parser parser;
    configure(parser.app, root, parser);
    const auto commandOf = [&](const CLI::App* app) { return parser.commands.at(app); };
    try {
        const std::vector<std::string> split = splitEmptyValues(root, words);
        parser.app.parse(std::vector<std::string>(split.rbegin(), split.rend()));
    } catch (const CLI::CallForHelp&) {
        io.out << helpText(*commandOf(selectedChain(parser).back()));
        return 0;
    } catch (const CLI::ParseError& e) {
        return report(io, *commandOf(selectedChain(parser).back()), parseErrorMessage(e));
    }

    const auto chain = selectedChain(parser);
    const Command& cmd = *commandOf(chain.back());
    for (const CLI::App* app : chain) {
        for (const std::string& w : app->remaining()) {
            if (isFlagWord(w)) return report(io, cmd, unknownFlagMessage(w));
        }
    }
    if (!cmd.runnable()) {
        io.out << helpText(cmd);
        return 0;
    }
    support::Result<void> result = cmd.action(io, chain.back()->remaining());
    if (result) return 0;
    if (support::Is(result.error(), errExitFailure)) return 1;
    return report(io, cmd, result.error().Message());
}

int Execute(const std::vector<std::string>& args, Streams& io) {
    // Each run starts from the defaults, also when one process runs several commands.
    ResetFlags();
    try {
        return runTree(commandTree(), args, io);
    } catch (const std::exception& e) {
        // Nothing may escape to main: an unexpected failure still ends as an error report.
        io.err << "Error: " << e.what() << "\n";
        return 1;
    }
}

int Execute(int argc, char** argv) {
    // The token lives in this process's memory: a crash must not write it to a core
    // file. Set before anything else, so that no moment of the run is left out.
    const rlimit noCore{.rlim_cur = 0, .rlim_max = 0};
    setrlimit(RLIMIT_CORE, &noCore);

    std::vector<std::string> args(argv + 1, argv + argc);
    Streams io{std::cout, std::cerr, std::cin};
    int status = Execute(args, io);
    return finishOutput(status);
}

}  // namespace orvanta::cmd
