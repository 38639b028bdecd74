/*
 * Checks the built Debian package from outside: dpkg-deb lists its entries and control fields, an
 * unpacked copy is run, its man pages are rendered with man, lintian and readelf inspect it, and
 * each shell completes from it. Every external tool goes through run, which gives it a fresh HOME
 * and XDG folders and a time bound, and records a missing tool as a failure instead of stopping.
 * The expected man pages, help and flag texts are all derived from the same command tree the
 * program uses, so the package and the tree must agree command for command.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tree.hpp"
#include "support/version.hpp"
#include "testkit/shells.hpp"
#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The path comes from a compile-time definition, so these tests check whichever package the build
// points them at.
const std::string deb = ORVANTA_DEB;

// Caller settings win: emplace leaves an existing key alone, so only absent HOME and XDG variables
// are filled with folders under a temporary home made for this call.
testkit::RunOutput run(const std::string& program, std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env = {}) {
    testkit::TempDir home;  // lintian and man keep caches below HOME
    env.emplace("HOME", home.path().string());
    env.emplace("XDG_CACHE_HOME", (home.path() / "cache").string());
    env.emplace("XDG_CONFIG_HOME", (home.path() / "config").string());
    env.emplace("XDG_DATA_HOME", (home.path() / "data").string());
    testkit::RunSpec job;
    job.args = std::move(args);
    job.env = std::move(env);
    job.timeout = std::chrono::seconds(240);
    const std::string path = testkit::FindProgram(program);
    // The test goes on with an empty result rather than aborting, so later checks on it fail too.
    if (path.empty()) {
        ADD_FAILURE() << program << " is not installed: run bash scripts/install-deps.sh --test";
        return {};
    }
    testkit::RunOutput r = testkit::Run(path, job);
    EXPECT_FALSE(r.timedOut) << program;
    return r;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Strips spaces and tabs at both ends; an empty or all-blank input gives "". For "  --area \t",
// first is 2 and the last kept index is 7, so 6 characters give "--area".
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

/// The package unpacked into a temporary folder, never installed.
struct Extracted {
    testkit::TempDir dir;
    // Declared after dir so that dir is already built when this path is formed from it.
    fs::path usr = dir.path() / "usr";

    // A failed extraction is only recorded, so the object still exists with a folder that may be
    // empty.
    Extracted() {
        const testkit::RunOutput r = run("dpkg-deb", {"-x", deb, dir.path().string()});
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

// Depth first, each command before its children, starting with the root itself.
std::vector<const cmd::Command*> everyCommand(const cmd::Command& cmd) {
    std::vector<const cmd::Command*> out{&cmd};
    for (const cmd::Command& c : cmd.children) {
        auto below = everyCommand(c);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

// Spaces become hyphens, so a path "orvanta-cli repos clone" names the page
// "orvanta-cli-repos-clone", the name checked further down.
std::string pageOf(const cmd::Command& cmd) {
    std::string name = cmd.path();
    std::ranges::replace(name, ' ', '-');
    return name;
}

TEST(Package, HoldsTheProgramItsPagesAndCompletionsAtTheirPaths) {
    const testkit::RunOutput listing = run("dpkg-deb", {"-c", deb});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::map<std::string, std::string> entries;  // path -> mode and owner
    for (const std::string& line : linesOf(listing.out)) {
        std::istringstream fields(line);
        std::string mode, owner, size, day, time, path;
        // dpkg-deb -c prints mode, owner, size, date, time and path; anything after the path, such
        // as a link target, is ignored.
        fields >> mode >> owner >> size >> day >> time >> path;
        EXPECT_EQ(owner, "root/root") << path;
        entries[path] = mode;
    }
    const std::map<std::string, std::string> expected{
        {"./usr/bin/orvanta-cli", "-rwxr-xr-x"},
        {"./usr/share/bash-completion/completions/orvanta-cli", "-rw-r--r--"},
        {"./usr/share/zsh/vendor-completions/_orvanta-cli", "-rw-r--r--"},
        {"./usr/share/fish/vendor_completions.d/orvanta-cli.fish", "-rw-r--r--"},
        {"./usr/share/doc/orvanta-cli/README.md", "-rw-r--r--"},
        {"./usr/share/doc/orvanta-cli/copyright", "-rw-r--r--"},
        {"./usr/share/doc/orvanta-cli/changelog.gz", "-rw-r--r--"},
    };
    for (const auto& [path, mode] : expected) {
        ASSERT_TRUE(entries.contains(path)) << path << "\n" << listing.out;
        EXPECT_EQ(entries[path], mode) << path;
    }
    // One page per command of the tree, and none left from a command that is gone.
    std::set<std::string> pages, commands;
    for (const auto& [path, mode] : entries) {
        // Only entries whose mode starts with '-' are regular files, so the man1 folder's own
        // entry is not taken for a page.
        if (path.starts_with("./usr/share/man/man1/") && mode[0] == '-') pages.insert(path);
    }
    for (const cmd::Command* c : everyCommand(cmd::commandTree()))
        commands.insert("./usr/share/man/man1/" + pageOf(*c) + ".1.gz");
    // Set equality catches both a command without a page and a page left from a removed command.
    EXPECT_EQ(pages, commands);
    EXPECT_TRUE(pages.contains("./usr/share/man/man1/orvanta-cli-repos-clone.1.gz"));

    // The format yields exactly three lines: version, Depends, Recommends.
    const testkit::RunOutput control =
        run("dpkg-deb", {"--showformat=${Version}\n${Depends}\n${Recommends}\n", "-W", deb});
    ASSERT_EQ(control.status, 0) << control.err;
    const auto fields = linesOf(control.out);
    ASSERT_EQ(fields.size(), 3u) << control.out;
    EXPECT_EQ(fields[0], support::Version);
    // Matched as substrings; "libc6 (" also requires a version constraint after the name.
    for (const std::string dependency : {"libcurl4", "libc6 (", "libstdc++6 ("}) {
        EXPECT_NE(fields[1].find(dependency), std::string::npos) << fields[1];
    }
    EXPECT_EQ(fields[2], "git, libsecret-1-0");
}

TEST(Package, ExtractedProgramRuns) {
    Extracted pkg;
    const std::string program = (pkg.usr / "bin" / "orvanta-cli").string();
    testkit::TempHome home;
    testkit::RunSpec job;
    job.timeout = std::chrono::seconds(30);
    job.args = {"version"};
    testkit::RunOutput r = testkit::Run(program, job);
    EXPECT_EQ(r.status, 0) << r.err;
    // The version command prints the name, a "v" and the build's version, then a newline.
    EXPECT_EQ(r.out, "orvanta-cli v" + std::string(support::Version) + "\n");
    job.args = {"--help"};
    r = testkit::Run(program, job);
    EXPECT_EQ(r.status, 0) << r.err;
    // The help must equal the tree's help text byte for byte, with nothing on stderr.
    EXPECT_EQ(r.out, cmd::helpText(cmd::commandTree()));
    EXPECT_EQ(r.err, "");
}

/// What `man` prints for a page file, wide enough that no help text is broken.
std::string rendered(const fs::path& page) {
    // Width 200 keeps help sentences on one line so the substring searches below find them;
    // MANPAGER cat prints instead of paging.
    const testkit::RunOutput r =
        run("man", {"-l", page.string()}, {{"MANWIDTH", "200"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Each page renders without a warning, as lintian renders it, and reads like the
// help: the command's texts, every flag with its help, values and default. Its
// own framing is in Portuguese, like the rest of the program.
TEST(Package, ManPagesRenderWithoutWarningsAndMatchTheHelp) {
    Extracted pkg;
    const fs::path man1 = pkg.usr / "share" / "man" / "man1";
    for (const cmd::Command* c : everyCommand(cmd::commandTree())) {
        const fs::path page = man1 / (pageOf(*c) + ".1.gz");
        SCOPED_TRACE(page.filename().string());
        // Warnings go to stderr, so an empty stderr with status 0 means the page renders cleanly
        // at 80 columns.
        const testkit::RunOutput check =
            run("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page.string()},
                {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.err, "");

        const std::string text = rendered(page);
        std::set<std::string> renderedLines;
        // Trimmed lines go into a set, so headings and indented lines are found whatever their
        // indentation.
        for (const std::string& line : linesOf(text)) renderedLines.insert(trimmed(line));
        // Starts with the NAME line, "page - short text", and the command path for the synopsis.
        std::vector<std::string> wanted{pageOf(*c) + " - " + c->shortText, c->path()};
        for (const char* heading : {"NOME", "SINOPSE", "DESCRIÇÃO", "OPÇÕES", "VEJA TAMBÉM"}) {
            EXPECT_TRUE(renderedLines.contains(heading)) << heading << "\n" << text;
        }
        for (const char* english : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SEE ALSO", "COMMANDS"}) {
            EXPECT_FALSE(renderedLines.contains(english)) << english << "\n" << text;
        }
        for (const std::string& line : linesOf(c->longText)) {
            if (trimmed(line).empty()) continue;
            wanted.push_back(trimmed(line));
            // An indented line (the steps of setup) stays a line of its own.
            if (line[0] == ' ' || line[0] == '\t') {
                EXPECT_TRUE(renderedLines.contains(trimmed(line))) << line;
            }
        }
        for (const cmd::Flag& f : c->flags) {
            wanted.push_back("--" + f.name);
            wanted.push_back(f.help);
            // A default is shown only for flags that take a value and have a non-empty default.
            if (f.takesValue() && !f.defaultValue.empty())
                wanted.push_back("Padrão: \"" + f.defaultValue + "\".");
        }
        for (const std::string& w : wanted) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
    }

    // The root page must also cover the environment variables, files, exit status and every
    // command path.
    const std::string program = rendered(man1 / "orvanta-cli.1.gz");
    std::vector<std::string> wanted{"GITHUB_API_URL",
                                    "NO_COLOR",
                                    "CLICOLOR",
                                    "CLICOLOR_FORCE",
                                    "STATUS DE SAÍDA",
                                    "~/.orvanta-cli/config",
                                    "github-token",
                                    "AMBIENTE",
                                    "ARQUIVOS",
                                    "COMANDOS",
                                    "Comandos do usuário",
                                    "ORVANTA_GIT_PROTOCOL",
                                    "~/.ssh/known_hosts"};
    for (const cmd::Command* c : everyCommand(cmd::commandTree())) wanted.push_back(c->path());
    for (const std::string& w : wanted) EXPECT_NE(program.find(w), std::string::npos) << w;
    // The area values appear in this fixed order, not sorted.
    EXPECT_NE(rendered(man1 / "orvanta-cli-repos-clone.1.gz")
                  .find("Valores: backend, frontend, mobile, libs, infra, agents, misc."),
              std::string::npos);
}

// The one warning left: the project has no licence and names no copyright holder
// yet, and writing a notice is the owner's decision.
TEST(Package, LintianFindsNoError) {
    // --fail-on error fails only on errors; requiring this exact output also makes any new warning
    // fail the test.
    const testkit::RunOutput r = run("lintian", {"--fail-on", "error", deb});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "W: orvanta-cli: copyright-without-copyright-notice\n");
}

// The program is built hardened: fortified functions, full RELRO with immediate
// binding, position-independent (lintian tells the missing ones only among its
// informational tags), and a stack protector, which lintian no longer checks.
TEST(Package, ProgramIsHardened) {
    // The hardening tags are informational, so --display-info is needed for lintian to print them;
    // empty output means none fired.
    const testkit::RunOutput tags =
        run("lintian",
            {"--display-info", "--tags",
             "hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-pie,hardening-no-relro", deb});
    EXPECT_EQ(tags.status, 0) << tags.out << tags.err;
    EXPECT_EQ(tags.out, "");

    Extracted pkg;
    const testkit::RunOutput symbols =
        run("readelf", {"--dyn-syms", "-W", (pkg.usr / "bin" / "orvanta-cli").string()});
    EXPECT_EQ(symbols.status, 0) << symbols.err;
    // A dynamic import of __stack_chk_fail shows the stack protector is in use; the leading space
    // anchors the start of the name.
    EXPECT_NE(symbols.out.find(" __stack_chk_fail"), std::string::npos) << "no stack protector";
}

// Each shell finds the package's file where it looks for completions of an
// installed command, with nothing sourced by hand.
TEST(Package, EveryShellLoadsTheCompletionFromThePackage) {
    Extracted pkg;
    for (const std::string& shell : testkit::CompletionShells) {
        SCOPED_TRACE(shell);
        // Three command lines are completed: "re" gives "repos"; the two --area lines list the
        // areas, and doctor's list has no misc.
        const auto offered = testkit::ShellOffers(
            shell, pkg.usr / "share", pkg.usr / "bin",
            {{"re"}, {"repos", "clone", "--area", ""}, {"doctor", "--area", ""}}, pkg.dir.path());
        EXPECT_EQ(offered,
                  (std::vector<std::string>{"repos", "agents backend frontend infra libs misc mobile",
                                            "agents backend frontend infra libs mobile"}));
    }
}

}  // namespace
}  // namespace orvanta
