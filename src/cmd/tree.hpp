#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/flags.hpp"
#include "cmd/streams.hpp"

namespace orvanta::cmd {

/// One flag of a command. Every flag is long-only and local to the command that
/// declares it; its value reaches the handler through the command's options.
struct Flag {
    std::string name;  // without the leading dashes
    std::string help;
    bool boolean = false;             // a switch: takes no value
    std::string defaultValue;         // the value before the command line; empty text is never shown
    bool folderValue = false;         // shell completion offers folders for the value
    std::vector<std::string> values;  // the values shell completion offers, when they are few and known

    bool takesValue() const { return !boolean; }
};

struct Command;

/// One parsed command line: the command chosen, the values of its flags and the
/// words left after them. No handler looks at the words except `help`, which
/// reads a command path from them.
struct Invocation {
    const Command* cmd = nullptr;
    FlagValues flags;
    std::vector<std::string> words;
};

/// What a command runs.
using Action = std::function<support::Result<void>(Streams& io, const Invocation& call)>;

/// One command of the tree. The tree is built once, never changes, and keeps
/// every command's children in alphabetical order (the order help lists them in).
struct Command {
    std::string name;
    std::string shortText;
    std::string longText;
    std::string useArgs;         // words after the path in the usage line ("[command]" for help)
    bool takesWords = true;      // false: a word left after the flags is an unknown command
    bool flagsInUseLine = true;  // the usage line ends in "[flags]" when the command has any
    Action action;               // none: a group, which prints its help when run
    std::vector<Flag> flags;
    std::vector<Command> children;
    const Command* parent = nullptr;

    bool runnable() const { return static_cast<bool>(action); }
    /// The names from the root down, blank-separated: "orvanta-cli repos clone".
    std::string path() const;
    /// The child called `childName`, or nullptr.
    const Command* child(std::string_view childName) const;
};

/// Puts every command's children in alphabetical order and points them at their
/// parent. Done once, after the tree is complete: it must not move afterwards.
void linkTree(Command& root);

/// The program's one command tree, assembled on first use.
const Command& commandTree();

/// The command that the leading words of `args` name, and the arguments left for
/// it once those words are taken out. Flags may come before or between the words:
/// "--name value" is skipped with its value unless the command reached so far
/// knows `name` as a boolean flag, "--name=value" alone.
struct Found {
    const Command* cmd;
    std::vector<std::string> rest;
};
Found findCommand(const Command& root, const std::vector<std::string>& args);

/// The position in `args` of the first word that is neither a flag nor a flag's
/// value for `cmd`, before any "--"; `args.size()` when there is none.
std::size_t firstCommandWord(const Command& cmd, const std::vector<std::string>& args);

/// Parses `args` with the tree under `root`: the command to run, or the exit
/// status of a line already answered on `io` (help, a usage error). Runs no handler.
std::variant<Invocation, int> parseLine(const Command& root, const std::vector<std::string>& args,
                                        Streams& io);

/// Parses `args` with the tree under `root` and runs the chosen command; the
/// work of `Execute`, over any tree (execute.cpp).
int runTree(const Command& root, const std::vector<std::string>& args, Streams& io);

// Help texts (help.cpp).

/// The usage text: "Usage:" with the command lines, the subcommands, the flags
/// and, for a command with subcommands, the closing "Use ..." line. Without
/// `withHelpFlag` the help flag is left out, and so are the "[flags]" mark and the
/// "Flags:" section of a command without other flags: the form `help` shows the
/// root's usage in after a topic that names no command.
std::string usageText(const Command& cmd, bool withHelpFlag = true);

/// The Long text (else the Short text), a blank line and the usage text.
std::string helpText(const Command& cmd);

/// The children of `cmd` whose names are close to `typed`: an edit distance of
/// at most 2, or a name that starts with it (letter case ignored).
std::vector<std::string> suggestionsFor(const Command& cmd, std::string_view typed);

/// The report of a word that names no command: `what` (e.g. "unknown command
/// \"x\" for \"orvanta-cli\""), the suggestions block and the "Run ..." line.
std::string unknownWordText(const Command& cmd, std::string_view what, std::string_view typed);

// Shell completion (completion.cpp).

/// A shell that `completion` writes a script for.
struct CompletionShell {
    std::string_view name;
    std::string_view howTo;  ///< how to load the script: the help of the shell's command
    /// The script, generated from the tree under `root`; without `descriptions` it
    /// offers the bare words.
    std::string (*script)(const Command& root, bool descriptions);
};

/// The shells, in the order help lists them.
std::span<const CompletionShell> completionShells();

/// The completion script for the shell named `shell` (see `CompletionShell::script`);
/// an error for a shell without one.
support::Result<std::string> completionScript(const Command& root, std::string_view shell,
                                              bool descriptions = true);

// Manual pages (man.cpp).

/// One manual page of section 1: its name ("orvanta-cli-repos-clone") and its roff source.
struct ManPage {
    std::string name;
    std::string text;
};

/// The manual pages of the tree under `root`: one for the program, with what it
/// reads and keeps and its exit statuses, and one for each command below it.
/// `date` (e.g. "2026-05-04") goes into each page's header; none when empty.
std::vector<ManPage> manPages(const Command& root, std::string_view date = {});

}  // namespace orvanta::cmd
