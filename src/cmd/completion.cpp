#include <array>

#include <fmt/format.h>

#include "cmd/completion_templates.hpp"
#include "cmd/tree.hpp"
#include "support/text.hpp"

// The scripts are written out from the tree, so a command or flag added to the
// tree completes in every shell without touching this file. Each script walks
// the words typed so far to find the command they name (skipping a value flag's
// value), then offers that command's flags after a "-" and its subcommands
// otherwise. They never call back into the program, so completing is instant.
// Each shell's script is a template in src/cmd/completion/, built into the
// program; its placeholders are filled with what the tree gives.

namespace orvanta::cmd {

namespace {

/// One command of the tree as the scripts know it: its path without the
/// program name ("" for the root, "repos clone").
struct Node {
    std::string key;
    const Command* cmd;
};

void collect(const Command& cmd, const std::string& key, std::vector<Node>& out) {
    out.push_back({key, &cmd});
    for (const Command& child : cmd.children)
        collect(child, key.empty() ? child.name : key + " " + child.name, out);
}

std::vector<Node> nodesOf(const Command& root) {
    std::vector<Node> out;
    collect(root, "", out);
    return out;
}

std::string childKey(const Node& node, const Command& child) {
    return node.key.empty() ? child.name : node.key + " " + child.name;
}

/// A flag word with its description, as a shell offers it.
struct Offer {
    std::string word;
    std::string description;
};

std::vector<Offer> flagOffers(const Command& cmd) {
    std::vector<Offer> out{{"-h", "help for " + cmd.name}, {"--help", "help for " + cmd.name}};
    for (const Flag& f : cmd.flags) out.push_back({"--" + f.name, f.help});
    return out;
}

std::vector<Offer> commandOffers(const Command& cmd) {
    std::vector<Offer> out;
    out.reserve(cmd.children.size());
    for (const Command& c : cmd.children) out.push_back({c.name, c.shortText});
    return out;
}

/// A text as one single-quoted word of a POSIX shell (also fish and zsh).
std::string sq(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// A text as a single-quoted PowerShell string.
std::string psq(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

/// A template with its placeholders filled: `@NAME@` alone on its line stands for a
/// block of whole lines (each ended by its own newline, none when empty), elsewhere
/// for a word. The values are not searched again.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    const auto valueAt = [&](std::string_view rest) -> const std::pair<std::string_view, std::string_view>* {
        for (const auto& v : values) {
            if (rest.size() > v.first.size() + 1 && rest[0] == '@' && rest.substr(1).starts_with(v.first) &&
                rest[v.first.size() + 1] == '@')
                return &v;
        }
        return nullptr;
    };
    std::string out;
    out.reserve(text.size() * 2);
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol == std::string_view::npos ? text.size() : eol + 1);
        text.remove_prefix(line.size());
        if (const auto* v = valueAt(line);
            v != nullptr && line.size() == v->first.size() + 3 && line.back() == '\n') {
            out += v->second;
            continue;
        }
        for (std::size_t at = 0; at < line.size();) {
            if (const auto* w = valueAt(line.substr(at)); w != nullptr) {
                out += w->second;
                at += w->first.size() + 2;
            } else {
                out += line[at++];
            }
        }
    }
    return out;
}

/// What a value flag's value completes to: folders, one of a few known words, or
/// nothing (free text).
const char* valueKind(const Flag& f) {
    if (f.folderValue) return "folder";
    return f.values.empty() ? "text" : "list";
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

/// The `case` arms of bash and zsh that walk one typed word: into a subcommand,
/// or onto a value flag whose value comes next. `open` is "" for bash, "(" for zsh;
/// `listOf` writes the assignment of a flag's known values in the shell's syntax.
std::string walkArms(const std::vector<Node>& nodes, std::string_view open, std::string_view indent,
                     std::string (*listOf)(const Flag&)) {
    std::string out;
    for (const Node& n : nodes) {
        for (const Command& child : n.cmd->children) {
            out += fmt::format("{}{}{}) node={} ;;\n", indent, open, sq(n.key + ":" + child.name),
                               sq(childKey(n, child)));
        }
        for (const Flag& f : n.cmd->flags) {
            if (!f.takesValue()) continue;
            out += fmt::format("{}{}{}) value={}", indent, open, sq(n.key + ":--" + f.name), valueKind(f));
            if (!f.values.empty()) out += "; " + listOf(f);
            out += " ;;\n";
        }
    }
    return out;
}

std::string bashList(const Flag& f) {
    return "values=" + sq(joined(f.values));
}

std::string bashScript(const Command& root) {
    const auto nodes = nodesOf(root);
    std::string flags, commands;
    for (const Node& n : nodes) {
        std::string words;
        for (const Offer& o : flagOffers(*n.cmd)) words += (words.empty() ? "" : " ") + o.word;
        flags += fmt::format("            {}) candidates={} ;;\n", sq(n.key), sq(words));
        if (n.cmd->children.empty()) continue;
        words.clear();
        for (const Offer& o : commandOffers(*n.cmd)) words += (words.empty() ? "" : " ") + o.word;
        commands += fmt::format("            {}) candidates={} ;;\n", sq(n.key), sq(words));
    }
    return fill(templates::bash, {{"PROGRAM", root.name},
                                  {"WALK", walkArms(nodes, "", "            ", bashList)},
                                  {"FLAGS", flags},
                                  {"COMMANDS", commands}});
}

std::string zshDescribe(const std::vector<Offer>& offers, bool descriptions) {
    std::string out;
    for (const Offer& o : offers) {
        out += ' ';
        out += sq(descriptions ? o.word + ":" + o.description : o.word);
    }
    return out;
}

std::string zshList(const Flag& f) {
    std::string out = "values=(";
    for (const std::string& v : f.values) out += " " + sq(v);
    return out + " )";
}

std::string zshScript(const Command& root, bool descriptions) {
    const auto nodes = nodesOf(root);
    std::string flags, commands;
    for (const Node& n : nodes) {
        flags += fmt::format("            ({}) candidates=({}) ;;\n", sq(n.key),
                             zshDescribe(flagOffers(*n.cmd), descriptions));
        if (!n.cmd->children.empty()) {
            commands += fmt::format("            ({}) candidates=({}) ;;\n", sq(n.key),
                                    zshDescribe(commandOffers(*n.cmd), descriptions));
        }
    }
    return fill(templates::zsh, {{"PROGRAM", root.name},
                                 {"WALK", walkArms(nodes, "(", "            ", zshList)},
                                 {"FLAGS", flags},
                                 {"COMMANDS", commands}});
}

std::string fishScript(const Command& root, bool descriptions) {
    const auto nodes = nodesOf(root);
    const auto described = [descriptions](std::string_view text) {
        return descriptions ? fmt::format(" -d {}", sq(text)) : std::string();
    };
    std::string walk, offers;
    for (const Node& n : nodes) {
        const std::string at = sq("__orvanta_cli_at " + sq(n.key));
        for (const Command& child : n.cmd->children) {
            walk += fmt::format("            case {}\n                set node {}\n",
                                sq(n.key + ":" + child.name), sq(childKey(n, child)));
            offers += fmt::format("complete -c {} -n {} -a {}{}\n", root.name, at, sq(child.name),
                                  described(child.shortText));
        }
        offers += fmt::format("complete -c {} -n {} -s h -l help{}\n", root.name, at,
                              described("help for " + n.cmd->name));
        for (const Flag& f : n.cmd->flags) {
            if (!f.takesValue()) {
                offers +=
                    fmt::format("complete -c {} -n {} -l {}{}\n", root.name, at, f.name, described(f.help));
                continue;
            }
            walk +=
                fmt::format("            case {}\n                set value 1\n", sq(n.key + ":--" + f.name));
            // -f even for folders: a value flag would otherwise be offered files too.
            std::string value;
            if (f.folderValue) {
                value = " -a '(__fish_complete_directories)'";
            } else if (!f.values.empty()) {
                value = " -a " + sq(joined(f.values));
            }
            offers += fmt::format("complete -c {} -n {} -l {} -r -f{}{}\n", root.name, at, f.name, value,
                                  described(f.help));
        }
    }
    return fill(templates::fish, {{"PROGRAM", root.name}, {"WALK", walk}, {"OFFERS", offers}});
}

// Each offer is one "word<TAB>description" string, or the bare word: a
// PowerShell array of arrays would flatten when it holds a single element.
std::string psOffers(const std::vector<Offer>& offers, bool descriptions) {
    std::string out;
    for (const Offer& o : offers)
        out += (out.empty() ? "" : ", ") + psq(descriptions ? o.word + "\t" + o.description : o.word);
    return out;
}

std::string powershellScript(const Command& root, bool descriptions) {
    const auto nodes = nodesOf(root);
    std::string children, flags, values;
    for (const Node& n : nodes) {
        for (const Command& child : n.cmd->children) {
            children +=
                fmt::format("        {} = {}\n", psq(n.key + ":" + child.name), psq(childKey(n, child)));
        }
        std::vector<Offer> offers = flagOffers(*n.cmd);
        offers.erase(offers.begin());  // PowerShell users type the long form
        std::vector<Offer> commands = commandOffers(*n.cmd);
        flags += fmt::format("        {} = @({})\n", psq(n.key), psOffers(offers, descriptions));
        if (!commands.empty())
            flags += fmt::format("        {} = @({})\n", psq("commands:" + n.key),
                                 psOffers(commands, descriptions));
        for (const Flag& f : n.cmd->flags) {
            if (!f.takesValue()) continue;
            std::string known;
            for (const std::string& v : f.values) known += (known.empty() ? "" : ", ") + psq(v);
            values += fmt::format("        {} = @({})\n", psq(n.key + ":--" + f.name), known);
        }
    }
    return fill(templates::powershell, {{"PROGRAM", root.name},
                                        {"PROGRAM_QUOTED", psq(root.name)},
                                        {"CHILDREN", children},
                                        {"OFFERS", flags},
                                        {"VALUES", values}});
}

// The bash script offers bare words in any case: bash shows no descriptions.
std::string bashScriptOf(const Command& root, bool /*descriptions*/) {
    return bashScript(root);
}

// How to load each script: the help of the shell's command, in the parser's English.
const std::array<CompletionShell, 4> shells{{
    {"bash",
     "To load completions in your current shell session:\n\n"
     "\tsource <(orvanta-cli completion bash)\n\n"
     "To load completions for every new session (with the bash-completion package), execute once:\n\n"
     "\torvanta-cli completion bash > ~/.local/share/bash-completion/completions/orvanta-cli\n\n"
     "You will need to start a new shell for this setup to take effect.",
     bashScriptOf},
    {"fish",
     "To load completions in your current shell session:\n\n"
     "\torvanta-cli completion fish | source\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\torvanta-cli completion fish > ~/.config/fish/completions/orvanta-cli.fish\n\n"
     "You will need to start a new shell for this setup to take effect.",
     fishScript},
    {"powershell",
     "To load completions in your current shell session:\n\n"
     "\torvanta-cli completion powershell | Out-String | Invoke-Expression\n\n"
     "To load completions for every new session, add the output of the above command\n"
     "to your powershell profile.",
     powershellScript},
    {"zsh",
     "If shell completion is not already enabled in your environment you will need\n"
     "to enable it. You can execute the following once:\n\n"
     "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(orvanta-cli completion zsh)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\torvanta-cli completion zsh > \"${fpath[1]}/_orvanta-cli\"\n\n"
     "You will need to start a new shell for this setup to take effect.",
     zshScript},
}};

}  // namespace

std::span<const CompletionShell> completionShells() {
    return shells;
}

support::Result<std::string> completionScript(const Command& root, std::string_view shell,
                                              bool descriptions) {
    for (const CompletionShell& s : shells) {
        if (s.name == shell) return s.script(root, descriptions);
    }
    return support::Fail(fmt::format("nenhum script de completação para o shell {}", support::Quote(shell)));
}

}  // namespace orvanta::cmd
