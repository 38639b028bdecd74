/*
 * Builds the usage and help texts for a Command and the error text for an unknown word. usageText
 * joins the use lines, a padded list of children and a "Flags:" table from flagUsages. helpText
 * puts the command's long or short text above that usage. unknownWordText adds the children that
 * suggestionsFor finds close to the typed word, by edit distance or by prefix.
 */
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "cmd/tree.hpp"
#include "support/text.hpp"

namespace orvanta::cmd {

namespace {

// Command names are padded to at least this many columns, so that short lists
// line up the same way in every command's help.
constexpr std::size_t minNamePadding = 11;

std::string trimRight(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Levenshtein distance kept in a single row: row[j] is the cost of a's first i bytes against b's
// first j, and diagonal holds the previous row's row[j-1]. For example, "stup" against "setup"
// needs one insertion and gives 1.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            // The three options are deletion, insertion, or a substitution that costs nothing when
            // the bytes match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

/// One line of the "Flags:" section before alignment: the names and type word,
/// and the help text with its default.
struct FlagLine {
    std::string names;
    std::string usage;
};

std::string flagUsages(const Command& cmd, bool withHelpFlag) {
    std::vector<std::pair<std::string, FlagLine>> lines;  // sorted by flag name
    // The help entry is keyed "help", so the sort places it among the other flags by name.
    if (withHelpFlag) lines.push_back({"help", {"  -h, --help", "help for " + cmd.name}});
    for (const Flag& f : cmd.flags) {
        FlagLine line{"      --" + f.name, f.help};
        if (f.takesValue()) {
            line.names += " string";
            if (!f.defaultValue.empty())
                line.usage += fmt::format(" (default {})", support::Quote(f.defaultValue));
        } else if (!f.defaultValue.empty() && f.defaultValue != "false") {
            // A switch shows its default unquoted, and only when the default is neither empty nor
            // "false".
            line.usage += fmt::format(" (default {})", f.defaultValue);
        }
        lines.emplace_back(f.name, std::move(line));
    }
    std::ranges::sort(lines, {}, &std::pair<std::string, FlagLine>::first);

    std::size_t width = 0;
    // The widest names column sets the padding, so each usage text starts in one column; trimRight
    // then drops the final newline.
    for (const auto& [name, line] : lines) width = std::max(width, line.names.size());
    std::string out;
    for (const auto& [name, line] : lines) {
        out += fmt::format("{:<{}}   {}\n", line.names, width, line.usage);
    }
    return trimRight(out);
}

}  // namespace

std::string usageText(const Command& cmd, bool withHelpFlag) {
    const bool group = !cmd.children.empty();
    const bool hasFlags = withHelpFlag || !cmd.flags.empty();
    std::string out = "Usage:";
    if (cmd.runnable()) {
        out += "\n  " + cmd.path();
        if (!cmd.useArgs.empty()) out += " " + cmd.useArgs;
        if (hasFlags && cmd.flagsInUseLine) out += " [flags]";
    }
    if (group) {
        out += fmt::format("\n  {} [command]", cmd.path());
        // Names are padded to at least 11 columns and to more when a child's name is longer, so
        // "auth" and "repos" both pad to 11.
        std::size_t pad = minNamePadding;
        for (const Command& c : cmd.children) pad = std::max(pad, c.name.size());
        out += "\n\nAvailable Commands:";
        for (const Command& c : cmd.children) out += fmt::format("\n  {:<{}} {}", c.name, pad, c.shortText);
    }
    if (hasFlags) out += "\n\nFlags:\n" + flagUsages(cmd, withHelpFlag);
    if (group) {
        out +=
            fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", cmd.path());
    }
    return out + "\n";
}

std::string helpText(const Command& cmd) {
    return trimRight(cmd.longText.empty() ? cmd.shortText : cmd.longText) + "\n\n" + usageText(cmd);
}

std::vector<std::string> suggestionsFor(const Command& cmd, std::string_view typed) {
    const std::string word = support::AsciiLower(typed);
    std::vector<std::string> out;
    for (const Command& c : cmd.children) {
        // Asking for help by a misspelt name never means the help command itself.
        if (c.name == "help") continue;
        const std::string name = support::AsciiLower(c.name);
        // A child matches when it is within two edits or when the lowered word is a prefix of its
        // lowered name. "rep" suggests repos by prefix, and "dcotor" suggests doctor at distance
        // 2.
        if (editDistance(word, name) <= 2 || (!word.empty() && name.starts_with(word))) out.push_back(c.name);
    }
    return out;
}

std::string unknownWordText(const Command& cmd, std::string_view what, std::string_view typed) {
    std::string out = fmt::format("Error: {}", what);
    if (auto names = suggestionsFor(cmd, typed); !names.empty()) {
        out += "\n\nDid you mean this?\n";
        for (const std::string& name : names) out += "\t" + name + "\n";
    }
    return out + fmt::format("\nRun '{} --help' for usage.\n", cmd.path());
}

}  // namespace orvanta::cmd
