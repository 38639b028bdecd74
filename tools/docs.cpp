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
    ok = write(dir / "completions" / name, completionScript(tree, "bash")) && ok;
    ok = write(dir / "completions" / ("_" + name), completionScript(tree, "zsh")) && ok;
    ok = write(dir / "completions" / (name + ".fish"), completionScript(tree, "fish")) && ok;
    return ok ? 0 : 1;
}
