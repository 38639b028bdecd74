#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "cmd/tree.hpp"
#include "support/text.hpp"
#include "support/version.hpp"

// The manual pages are written out from the same tree that prints the help, so a
// command or flag cannot be added, renamed or reworded in one and not the other.
// The commands' own texts stay as help shows them (Portuguese); the framing around
// them is in English, like the parser's own words in the help.

namespace orvanta::cmd {

namespace {

/// The next code point of `text` from `at`, moving `at` past it; U+FFFD for a
/// byte that does not start a well-formed sequence.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    std::size_t extra = 0;
    char32_t cp = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        extra = 3;
        cp = lead & 0x07u;
    } else if (lead >= 0xE0) {
        extra = 2;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xC2) {
        extra = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0x80) {
        return 0xFFFD;
    }
    for (; extra > 0; --extra) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0u) != 0x80u) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(text[at++]) & 0x3Fu);
    }
    return cp;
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
            out += fmt::format("\\[u{:04X}]", static_cast<std::uint32_t>(nextCodePoint(text, at)));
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

std::string header(const Command& cmd) {
    const std::string title = support::AsciiUpper(pageName(cmd));
    // No date: the page is the same whenever it is built.
    // Not hyphenated nor justified: names of commands, flags and variables must read as typed.
    return fmt::format(".TH {} 1 \"\" \"{} {}\" \"User Commands\"\n.nh\n.ad l\n.SH NAME\n{} \\- {}",
                       escaped(title), escaped(rootOf(cmd).name), support::Version, escaped(pageName(cmd)),
                       textLine(cmd.shortText));
}

// The command lines of the usage text, one per line.
std::string synopsis(const Command& cmd) {
    std::string out = ".SH SYNOPSIS\n";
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
        out += ".br\n" + textLine("Values: " + list + ".");
    }
    if (!defaultValue.empty()) out += ".br\n" + textLine(fmt::format("Default: {}.", defaultValue));
    return out;
}

// The same flags, type words and defaults as the "Flags:" section of the help.
std::string options(const Command& cmd) {
    std::vector<const Flag*> flags;
    for (const Flag& f : cmd.flags) flags.push_back(&f);
    std::ranges::sort(flags, {}, &Flag::name);
    std::string out = ".SH OPTIONS\n";
    bool helpDone = false;
    const auto helpFlag = [&] {
        out += flagItem(".BR \\-h \", \" \\-\\-help", "help for " + cmd.name, {}, {});
        helpDone = true;
    };
    for (const Flag* f : flags) {
        if (!helpDone && f->name > "help") helpFlag();
        if (f->takesValue()) {
            out += flagItem(fmt::format(".BI \\-\\-{} \" string\"", escaped(f->name)), f->help, f->values,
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
    std::string out = ".SH COMMANDS\n";
    for (const Command* c : commands) {
        out += fmt::format(".TP\n.B {}\n{}", escaped(c->path()), textLine(c->shortText));
        out += ".br\nSee\n" + reference(*c) + ".\n";
    }
    return out;
}

// What the program reads and keeps outside its command line, for the main page.
// These describe behaviour below the command tree, so they are written here.
constexpr std::string_view programSections = R"(.SH ENVIRONMENT
.TP
.B GITHUB_API_URL
The root of the GitHub REST API, for GitHub Enterprise Server (for example
https://github.example.com/api/v3/); https://api.github.com/ when unset.
Only https:// is accepted, except plain http:// to a loopback host, so that
the token never crosses a network in the clear.
.TP
.B NO_COLOR
When set and not empty, no colours or text styles are written.
.TP
.B CLICOLOR
When 0, no colours or text styles are written, unless
.B CLICOLOR_FORCE
asks for them.
.TP
.B CLICOLOR_FORCE
When set and not 0, colours are written even when standard output is not a
terminal.
.TP
.B HOME
The home folder, where the token file is kept; also below it the workspace,
for a user without an entry in the user database.
.SH FILES
.TP
Secret Service keyring
The GitHub token is kept in the desktop's Secret Service keyring (GNOME
Keyring, for example), as the entry with attributes
.B service
=
.B orvanta\-cli
and
.B username
=
.BR github\-token .
.TP
.I ~/.orvanta\-cli/config
The token when no Secret Service is reachable: readable only by its owner
(mode 0600, in a folder of mode 0700).
The token is never printed;
.B orvanta\-cli auth clear
removes it from both places.
.TP
.I ~/Documents/Projects/orvanta/
The workspace: one folder per area (backend, frontend, mobile, libs, infra,
agents, and misc once needed), each repository cloned into the folder of its
area.
.SH EXIT STATUS
.TP
.B 0
The command succeeded; also after help, and for a group command given
without one of its subcommands.
.TP
.B 1
The command failed: an unknown command or flag, a flag without its value,
or an error of the command itself, reported on standard error after
"Error:" with the command's usage.
.B orvanta\-cli doctor
also ends with status 1, after its report, when an essential tool is missing.
)";

std::string page(const Command& cmd) {
    const bool program = cmd.parent == nullptr;
    std::string out = header(cmd) + synopsis(cmd) + ".SH DESCRIPTION\n" +
                      paragraphs(cmd.longText.empty() ? cmd.shortText : cmd.longText);
    if (program) {
        out += ".PP\nWithout a command it opens a full\\-screen menu of the main commands.\n";
        out += "Every command answers\n.B \\-h\nand\n.BR \\-\\-help ,\nand\n.B orvanta\\-cli help\n";
        out += ".I command\nprints the same help.\n";
    }
    std::vector<const Command*> listed;
    if (program) {
        allBelow(cmd, listed);
    } else {
        for (const Command& c : cmd.children) listed.push_back(&c);
    }
    if (!listed.empty()) out += commandItems(listed);
    out += options(cmd);
    if (program) out += programSections;

    std::vector<std::string> related;
    if (!program) related.push_back(reference(*cmd.parent));
    for (const Command& c : cmd.children) related.push_back(reference(c));
    if (program) related.emplace_back(".BR git (1)");
    out += ".SH SEE ALSO\n";
    for (std::size_t i = 0; i < related.size(); ++i)
        out += related[i] + (i + 1 < related.size() ? ",\n" : "\n");
    return out;
}

void collectPages(const Command& cmd, std::vector<ManPage>& out) {
    out.push_back({pageName(cmd), page(cmd)});
    for (const Command& c : cmd.children) collectPages(c, out);
}

}  // namespace

std::vector<ManPage> manPages(const Command& root) {
    std::vector<ManPage> out;
    collectPages(root, out);
    return out;
}

}  // namespace orvanta::cmd
