#include <iostream>

#include "cmd/execute.hpp"
#include "cmd/handlers.hpp"

namespace orvanta::cmd {

// Placeholder dispatcher until the command tree lands.
int Execute(const std::vector<std::string>& args, Streams& io) {
    support::Result<void> r = args.empty() ? runRoot(io) : args[0] == "version" ? runVersion(io) : support::Fail("unknown command");
    if (!r) {
        io.err << "Error: " << r.error().Message() << "\n";
        return 1;
    }
    return 0;
}

int Execute(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Streams io{std::cout, std::cerr, std::cin};
    return Execute(args, io);
}

}  // namespace orvanta::cmd
