#pragma once

#include <string_view>

#include "cmd/flags.hpp"
#include "cmd/streams.hpp"

namespace orvanta::cmd {

// The handlers of the command tree, each in the file named beside it: one file per
// command, or per command group when its commands are small. The tree itself, with
// every flag and help text, is declared in tree.cpp; a handler's options, in flags.hpp,
// are all that it reads of the command line.
support::Result<void> runRoot(Streams& io);        // root.cpp: main menu, then the chosen command
support::Result<void> runVersion(Streams& io);     // version.cpp
support::Result<void> runAuthSet(Streams& io);     // auth.cpp
support::Result<void> runAuthStatus(Streams& io);  // auth.cpp
support::Result<void> runAuthClear(Streams& io);   // auth.cpp
support::Result<void> runAuthCheck(Streams& io);   // auth_check.cpp
support::Result<void> runDoctor(Streams& io, const DoctorOptions& opts);        // doctor.cpp
support::Result<void> runWorkspace(Streams& io, const WorkspaceOptions& opts);  // workspace.cpp
support::Result<void> runReposList(Streams& io, const ReposOptions& opts);      // repos.cpp
support::Result<void> runReposTeams(Streams& io, const ReposOptions& opts);     // repos.cpp
support::Result<void> runReposClone(Streams& io, const CloneOptions& opts);     // repos_clone.cpp
support::Result<void> runSetup(Streams& io, const SetupOptions& opts);          // setup.cpp

// repos_clone.cpp: one failed clone in direct mode's form ("  Clonando NAME... ✗" and
// the reason muted and indented), for the wizard's failures told after its screen.
void printCloneFailure(Streams& io, std::string_view name, std::string_view reason);

}  // namespace orvanta::cmd
