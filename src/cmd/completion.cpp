#include <fmt/format.h>

#include "cmd/tree.hpp"

// The scripts are written out from the tree, so a command or flag added to the
// tree completes in every shell without touching this file. Each script walks
// the words typed so far to find the command they name (skipping a value flag's
// value), then offers that command's flags after a "-" and its subcommands
// otherwise. They never call back into the program, so completing is instant.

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
    return fmt::format(R"(# bash completion for {0}
# Load it with:  source <({0} completion bash)

_orvanta_cli_complete() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} node= value= values= word i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${{COMP_WORDS[i]}}
        if [[ -n $value ]]; then
            # bash splits "--flag=value" into the flag, "=" and the value.
            [[ $word == = ]] && continue
            value=
            continue
        fi
        case "$node:$word" in
{1}        esac
    done
    # Right after "--flag=" the word being completed is the "=" itself.
    [[ -n $value && $cur == = ]] && cur=
    COMPREPLY=()
    case $value in
        folder)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0 ;;
        list)
            mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
            return 0 ;;
        text) return 0 ;;
    esac
    local candidates=
    if [[ $cur == -* ]]; then
        case $node in
{2}        esac
    else
        case $node in
{3}        esac
    fi
    mapfile -t COMPREPLY < <(compgen -W "$candidates" -- "$cur")
}}

complete -F _orvanta_cli_complete {0}
)",
                       root.name, walkArms(nodes, "", "            ", bashList), flags, commands);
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
    return fmt::format(R"(#compdef {0}
compdef _{0} {0}

# zsh completion for {0}

_{0}() {{
    local node= value= word eq=
    local -a candidates values typed
    typed=("${{(@)words[2,CURRENT-1]}}")
    # In "--flag=val" the flag is walked like a word of its own.
    if [[ ${{words[CURRENT]}} == --*=* ]]; then
        typed+=("${{words[CURRENT]%%=*}}")
        eq=1
    fi
    for word in "${{typed[@]}}"; do
        if [[ -n $value ]]; then
            value=
            continue
        fi
        case "$node:$word" in
{1}        esac
    done
    if [[ -n $eq ]]; then
        [[ -n $value ]] || return 1
        compset -P '*='
    fi
    case $value in
        (folder) _files -/; return ;;
        (list) _describe -t values 'value' values; return ;;
        (text) return 1 ;;
    esac
    if [[ ${{words[CURRENT]}} == -* ]]; then
        case $node in
{2}        esac
        _describe -t flags 'flag' candidates
    else
        case $node in
{3}        esac
        _describe -t commands 'command' candidates
    fi
}}

# Run at once when autoloaded from fpath; when sourced, compdef above did the work.
if [ "$funcstack[1]" = "_{0}" ]; then
    _{0} "$@"
fi
)",
                       root.name, walkArms(nodes, "(", "            ", zshList), flags, commands);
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
    return fmt::format(R"(# fish completion for {0}
# Load it with:  {0} completion fish | source

function __orvanta_cli_node
    set -l node ''
    set -l value 0
    set -l words (commandline -opc)
    set -e words[1]
    for word in $words
        if test $value = 1
            set value 0
            continue
        end
        switch "$node:$word"
{1}        end
    end
    echo $node
end

function __orvanta_cli_at
    set -l node (__orvanta_cli_node)
    test "$node" = "$argv[1]"
end

complete -c {0} -f
{2})",
                       root.name, walk, offers);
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
    return fmt::format(R"(# powershell completion for {0}
# Load it with:  {0} completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName {1} -ScriptBlock {{
    param($wordToComplete, $commandAst, $cursorPosition)
    $children = @{{
{2}    }}
    $offers = @{{
{3}    }}
    $valueFlags = @{{
{4}    }}
    $typed = @($commandAst.CommandElements | Where-Object {{ $_.Extent.EndOffset -lt $cursorPosition }} | ForEach-Object {{ $_.ToString() }})
    $node = ''
    $skip = $false
    $values = @()
    foreach ($word in ($typed | Select-Object -Skip 1)) {{
        if ($skip) {{ $skip = $false; continue }}
        $key = "${{node}}:$word"
        if ($children.ContainsKey($key)) {{ $node = $children[$key] }}
        elseif ($valueFlags.ContainsKey($key)) {{ $skip = $true; $values = $valueFlags[$key] }}
    }}
    # A value flag's known values, or nothing for free text.
    $list = if ($skip) {{ $values }} elseif ($wordToComplete.StartsWith('-')) {{ $offers[$node] }} else {{ $offers["commands:$node"] }}
    foreach ($offer in @($list)) {{
        # A command without subcommands has no list: @($null) still holds one element.
        if (-not $offer) {{ continue }}
        $word, $description = $offer -split "`t", 2
        # A completion result needs a tooltip: the word itself when there is no description.
        if (-not $description) {{ $description = $word }}
        if ($word.StartsWith($wordToComplete)) {{
            [System.Management.Automation.CompletionResult]::new($word, $word, 'ParameterValue', $description)
        }}
    }}
}}
)",
                       root.name, psq(root.name), children, flags, values);
}

}  // namespace

const std::vector<std::string>& completionShells() {
    static const std::vector<std::string> shells{"bash", "fish", "powershell", "zsh"};
    return shells;
}

// The bash script offers bare words in any case: bash shows no descriptions.
std::string completionScript(const Command& root, std::string_view shell, bool descriptions) {
    if (shell == "bash") return bashScript(root);
    if (shell == "zsh") return zshScript(root, descriptions);
    if (shell == "fish") return fishScript(root, descriptions);
    return powershellScript(root, descriptions);
}

}  // namespace orvanta::cmd
