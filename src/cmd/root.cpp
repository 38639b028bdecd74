#include "cmd/handlers.hpp"
#include "support/version.hpp"
#include "ui/menu.hpp"

namespace orvanta::cmd {

support::Result<void> runRoot(Streams& io) {
    auto action = ui::RunMenu(support::Version);
    if (!action) return support::Fail(action.error());
    // The chosen command runs as if typed, with its flags at their defaults.
    switch (*action) {
        case ui::ActionSetup:
            return runSetup(io);
        case ui::ActionClone:
            return runReposClone(io);
        case ui::ActionDoctor:
            return runDoctor(io);
        case ui::ActionAuth:
            return runAuthSet(io);
        case ui::ActionWorkspace:
            return runWorkspace(io);
        default:
            return {};
    }
}

}  // namespace orvanta::cmd
