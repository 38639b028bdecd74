#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::testkit {

/// The shells whose completion the tests drive for real.
inline const std::vector<std::string> CompletionShells{"bash", "zsh", "fish"};

/// What `shell` ("bash", "zsh" or "fish") offers on TAB after each of `lines`,
/// with the program's completion files where the shells of a Debian system look
/// for them below `share` (share/bash-completion/completions/orvanta-cli,
/// share/zsh/vendor-completions/_orvanta-cli,
/// share/fish/vendor_completions.d/orvanta-cli.fish). Each line is the words
/// typed after the program's name, the last one being completed ("" for a new
/// word). The answer for a line is the words offered for that last word, sorted
/// and blank-separated; "--flag=" in front of the word is left out. `bin` goes
/// first on PATH (fish completes only commands that it finds) and `cwd` is where
/// folder names are completed from. The shell runs with a throwaway HOME.
std::vector<std::string> ShellOffers(const std::string& shell, const std::filesystem::path& share,
                                     const std::filesystem::path& bin,
                                     const std::vector<std::vector<std::string>>& lines,
                                     const std::filesystem::path& cwd);

}  // namespace orvanta::testkit
