// Writes what is installed beside the program and derived from its command
// tree: the manual pages (DIR/man/NAME.1) and the completion scripts where the
// shells look for them (DIR/completions/). DATE, when given, dates the pages.
// Run by the build; not installed.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cmd/tree.hpp"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (file) return true;
    std::cerr << "orvanta-docs: cannot write " << path.string() << "\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: orvanta-docs DIR [DATE]\n";
        return 2;
    }
    namespace fs = std::filesystem;
    using namespace orvanta::cmd;
    const fs::path dir = argv[1];
    std::error_code ec;
    // A page of a command that is gone must not linger and be installed.
    fs::remove_all(dir / "man", ec);
    fs::create_directories(dir / "man", ec);
    fs::create_directories(dir / "completions", ec);
    const Command& tree = commandTree();
    bool ok = true;
    const std::string date = argc == 3 ? argv[2] : "";
    for (const ManPage& page : manPages(tree, date))
        ok = write(dir / "man" / (page.name + ".1"), page.text) && ok;
    const std::string name = tree.name;
    // Named as each shell looks for a command's completion.
    const std::pair<std::string, std::string> installed[] = {
        {"bash", name}, {"zsh", "_" + name}, {"fish", name + ".fish"}};
    for (const auto& [shell, file] : installed) {
        const auto script = completionScript(tree, shell);
        if (!script) {
            std::cerr << "orvanta-docs: " << script.error().Message() << "\n";
            ok = false;
            continue;
        }
        ok = write(dir / "completions" / file, *script) && ok;
    }
    return ok ? 0 : 1;
}
