/*
 * Asks bash, zsh or fish, each run once without a terminal, what its own completion code offers
 * after each of several typed lines, and returns one answer line per typed line. Each job builder
 * turns the lines into what its shell reads. Bash gets a generated driver script that loads
 * bash-completion and calls the registered function with the COMP_* variables set. Zsh gets a
 * helper script with the lines on its input, and fish gets one argument per line to its `-c` loop.
 * `ShellOffers` runs the chosen shell with a throwaway HOME and XDG folders, checks that it exited
 * 0 with an empty stderr, and splits its stdout into lines.
 */
#include "shells.hpp"

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "testkit.hpp"

namespace orvanta::testkit {

namespace fs = std::filesystem;

namespace {

// Wraps the text in single quotes for a POSIX shell; each embedded quote becomes '\'' (close,
// escaped quote, reopen), so "it's" turns into 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Puts the program's name in front and joins with single blanks; an empty last word leaves a
// trailing blank, as in {"clone", ""} giving "orvanta-cli clone ", which is what starts a new word
// on the typed line.
std::string joinedLine(const std::vector<std::string>& words) {
    std::string line = "orvanta-cli";
    for (const std::string& w : words) line += " " + w;
    return line;
}

// Readline hands a completion function "--area=fr" as three words: the flag,
// "=" and the value ("--area=" as two).
std::vector<std::string> readlineWords(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
        const auto eq = w.find('=');
        // Only a word that starts with "--" and contains "=" is split; "a=b" and "-x=1" pass
        // through whole.
        if (!w.starts_with("--") || eq == std::string::npos) {
            out.push_back(w);
            continue;
        }
        out.push_back(w.substr(0, eq));
        out.emplace_back("=");
        // For "--area=" the "=" is the last character, so no empty value word is added: two words,
        // not three.
        if (eq + 1 < w.size()) out.push_back(w.substr(eq + 1));
    }
    return out;
}

// bash-completion finds the file the way it does for any command typed, then
// the function that it registered is called as readline calls it.
RunSpec bashJob(const std::vector<std::vector<std::string>>& lines) {
    // The exit codes 2, 3 and 4 tell which setup step failed. The function's name is cut from
    // `complete -p` as the text after "-F " up to the next blank. `t` sets COMP_CWORD to the index
    // of the last word and calls the function with the command, the current word and the previous
    // word, then prints the replies sorted, deduplicated and blank-joined on one line.
    std::string driver = R"(source /usr/share/bash-completion/bash_completion || exit 2
__load_completion orvanta-cli || exit 3
registered=$(complete -p orvanta-cli) || exit 4
fn=${registered#*-F }
fn=${fn%% *}
t() {
    COMP_WORDS=(orvanta-cli "$@"); COMP_CWORD=$#; COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$fn" orvanta-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | paste -sd ' '
}
)";
    // One call of `t` per typed line, each word quoted so blanks, quotes and the empty word reach
    // the function unchanged.
    for (const auto& words : lines) {
        driver += "t";
        for (const std::string& w : readlineWords(words)) driver += " " + quoted(w);
        driver += "\n";
    }
    RunSpec job;
    // --norc and --noprofile keep the user's startup files from adding or changing completions.
    job.args = {"--norc", "--noprofile", "-c", driver};
    return job;
}

RunSpec zshJob(const fs::path& share, const std::vector<std::vector<std::string>>& lines) {
    RunSpec job;
    // The helper script gets the completion folder as its argument and reads the typed lines from
    // stdin, one per line.
    job.args = {"-f", std::string(ORVANTA_SOURCE_DIR) + "/tests/testkit/complete.zsh",
                (share / "zsh" / "vendor-completions").string()};
    for (const auto& words : lines) job.input += joinedLine(words) + "\n";
    return job;
}

// Not --no-config: that also turns off the loading of completions by command name.
RunSpec fishJob(const std::vector<std::vector<std::string>>& lines) {
    RunSpec job;
    // For each line: the last blank-separated token is the word being completed, descriptions
    // after a tab are dropped, and when that token is "--flag=…" the same prefix is cut from each
    // candidate so only values remain.
    job.args = {"-c", R"(for line in $argv
    set -l token (string split ' ' -- $line)[-1]
    set -l words (complete -C "$line" | string replace -r '\t.*' '')
    if string match -qr -- '^--[^=]*=' $token
        set words (string replace -r -- '^--[^=]*=' '' $words)
    end
    echo (printf '%s\n' $words | LC_ALL=C sort -u | string join ' ')
end)"};
    for (const auto& words : lines) job.args.push_back(joinedLine(words));
    return job;
}

}  // namespace

std::vector<std::string> ShellOffers(const std::string& shell, const fs::path& share, const fs::path& bin,
                                     const std::vector<std::vector<std::string>>& lines,
                                     const fs::path& cwd) {
    // Any name other than "bash" or "zsh" gets the fish job.
    RunSpec job = shell == "bash" ? bashJob(lines) : shell == "zsh" ? zshJob(share, lines) : fishJob(lines);
    TempDir home;
    const char* path = std::getenv("PATH");
    // Every home and XDG folder points into the temporary directory; XDG_DATA_DIRS is only
    // `share`, so the shells look for completion files there. A nullopt entry removes the variable
    // from the inherited environment.
    job.env = {
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CACHE_HOME", (home.path() / "cache").string()},
        {"XDG_DATA_DIRS", share.string()},
        {"BASH_COMPLETION_USER_DIR", std::nullopt},
        {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"LC_ALL", "C.UTF-8"},
    };
    job.cwd = cwd;
    job.timeout = std::chrono::seconds(60);
    const std::string program = FindProgram(shell);
    // A missing shell is a non-fatal test failure and yields no answers at all.
    if (program.empty()) {
        ADD_FAILURE() << shell << " is not installed: run scripts/install-deps.sh";
        return {};
    }
    const RunOutput r = Run(program, job);
    EXPECT_FALSE(r.timedOut) << shell << " did not finish";
    EXPECT_EQ(r.status, 0) << shell << ": " << r.err;
    EXPECT_EQ(r.err, "") << shell;
    std::vector<std::string> out;
    std::istringstream answers(r.out);
    for (std::string line; std::getline(answers, line);) out.push_back(line);
    EXPECT_EQ(out.size(), lines.size()) << shell << " answered:\n" << r.out;
    // Pads with empty strings or cuts, so the caller can index one answer per typed line even
    // after a mismatch was reported.
    out.resize(lines.size());
    return out;
}

}  // namespace orvanta::testkit
