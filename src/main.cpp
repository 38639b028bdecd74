/*
 * Passes the command line to Execute and returns its result as the exit status.
 */
#include "cmd/execute.hpp"

int main(int argc, char** argv) {
    return orvanta::cmd::Execute(argc, argv);
}
