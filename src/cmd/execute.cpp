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
#include <iterator>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cmd/flags.hpp"
#include "cmd/git_protocol.hpp"
#include "cmd/tree.hpp"
#include "support/system.hpp"
#include "support/text.hpp"

namespace orvanta::cmd {

namespace {

/// The parser for one command: its own flags and the help flag, nothing else.
/// Extra words are collected rather than refused: leaf commands ignore them,
/// groups answer with their help, and unknown flags are reported afterwards in
/// the tree's own words.
/// The flags write into `values`, which starts from their defaults.
void configure(CLI::App& app, const Command& cmd, FlagValues& values) {
    app.set_help_flag("-h,--help", "help for " + cmd.name);
    app.allow_extras();
    for (const Flag& f : cmd.flags) {
        if (f.takesValue()) {
            std::string& slot = values.textSlot(f.name);
            slot = f.defaultValue;
            app.add_option("--" + f.name, slot, f.help)
                ->type_name("string")
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        } else {
            bool& slot = values.switchSlot(f.name);
            slot = f.defaultValue == "true";
            app.add_flag("--" + f.name, slot, f.help);
        }
    }
}

bool isFlagWord(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && word != "--" &&
           !std::isdigit(static_cast<unsigned char>(word[1]));
}

std::string unknownFlagMessage(std::string_view word) {
    if (word.starts_with("--")) return fmt::format("unknown flag: {}", word.substr(0, word.find('=')));
    return fmt::format("unknown shorthand flag: '{}' in {}", word[1], word);
}

// The parser's own messages ("--org: 1 required string missing", "Could not
// convert: --all = maybe") are put in the plainer words users know from other tools.
std::string parseErrorMessage(const CLI::ParseError& e) {
    std::string what = e.what();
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
    return std::ranges::any_of(cmd.flags, [&](const Flag& f) { return f.takesValue() && f.name == name; });
}

// "--org=" gives the flag an empty value, as "--org ''" does. The parser would read
// the empty text after "=" as no value at all and ask for one.
std::vector<std::string> splitEmptyValues(const Command& cmd, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
        if (w.starts_with("--") && w.size() > 3 && w.ends_with('=') && w.find('=') == w.size() - 1 &&
            namesTextFlag(cmd, std::string_view(w).substr(2, w.size() - 3))) {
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
                                        support::ErrnoText(outErrno))
                          : std::string("Error: não foi possível escrever na saída padrão\n");
        support::WriteAll(STDERR_FILENO, message);
    }
    return 1;
}

int report(Streams& io, const Command& cmd, std::string_view message) {
    io.err << "Error: " << message << "\n" << usageText(cmd) << "\n";
    return 1;
}

}  // namespace

std::variant<Invocation, int> parseLine(const Command& root, const std::vector<std::string>& args,
                                        Streams& io) {
    // The words name the command; whatever else there is, before or between
    // them, belongs to it.
    const auto [found, rest] = findCommand(root, args);
    const Command& cmd = *found;

    // The root takes no words of its own: one left over names no command.
    if (&cmd == &root) {
        if (std::size_t at = firstCommandWord(root, rest); at < rest.size()) {
            const std::string& word = rest[at];
            io.err << unknownWordText(
                root,
                fmt::format("unknown command {} for {}", support::Quote(word), support::Quote(root.path())),
                word);
            return 1;
        }
    }

    // Words after "--" are positional only.
    const auto dashes = std::ranges::find(rest, "--");
    Invocation call{.cmd = &cmd, .flags = {}, .words = {}};
    CLI::App parser;
    configure(parser, cmd, call.flags);
    try {
        const std::vector<std::string> split = splitEmptyValues(cmd, {rest.begin(), dashes});
        parser.parse(std::vector<std::string>(split.rbegin(), split.rend()));
    } catch (const CLI::CallForHelp&) {
        io.out << helpText(cmd);
        return 0;
    } catch (const CLI::ParseError& e) {
        return report(io, cmd, parseErrorMessage(e));
    }

    std::vector<std::string>& words = call.words;
    for (const std::string& w : parser.remaining()) {
        if (isFlagWord(w)) return report(io, cmd, unknownFlagMessage(w));
        words.push_back(w);
    }
    if (!cmd.runnable()) {
        io.out << helpText(cmd);
        return 0;
    }
    if (dashes != rest.end()) words.insert(words.end(), std::next(dashes), rest.end());
    if (!cmd.takesWords && !words.empty()) {
        return report(io, cmd,
                      fmt::format("unknown command {} for {}", support::Quote(words.front()),
                                  support::Quote(cmd.path())));
    }
    return call;
}

int runTree(const Command& root, const std::vector<std::string>& args, Streams& io) {
    std::variant<Invocation, int> parsed = parseLine(root, args, io);
    if (const int* answered = std::get_if<int>(&parsed)) return *answered;
    const Invocation& call = std::get<Invocation>(parsed);
    support::Result<void> result = call.cmd->action(io, call);
    if (result) return 0;
    const Command& cmd = *call.cmd;
    if (support::Is(result.error(), errExitFailure)) return 1;
    return report(io, cmd, result.error().Message());
}

int Execute(const std::vector<std::string>& args, Streams& io) {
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
    // git's credential helper for a run's HTTPS clones: a program of its own that
    // happens to live in this binary, outside the command tree.
    if (auto helper = runCredentialHelper(argc, argv)) return *helper;

    std::vector<std::string> args(argv + 1, argv + argc);
    Streams io{std::cout, std::cerr, std::cin};
    int status = Execute(args, io);
    return finishOutput(status);
}

}  // namespace orvanta::cmd
