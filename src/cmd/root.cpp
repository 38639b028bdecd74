#include "cmd/handlers.hpp"
#include "support/version.hpp"
#include "ui/menu.hpp"

namespace orvanta::cmd {

support::Result<void> runRoot(Streams& io) {
    auto action = ui::RunMenu(support::Version);
    if (!action) return support::Fail(action.error());
    // The chosen command runs as if typed without flags: it is handed the defaults.
    switch (*action) {
        case ui::ActionSetup:
            return runSetup(io, SetupOptions{});
        case ui::ActionClone:
            return runReposClone(io, CloneOptions{});
        case ui::ActionDoctor:
            return runDoctor(io, DoctorOptions{});
        case ui::ActionAuth:
            return runAuthSet(io);
        case ui::ActionWorkspace:
            return runWorkspace(io, WorkspaceOptions{});
        default:
            return {};
    }
}

}  // namespace orvanta::cmd
