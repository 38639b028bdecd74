#pragma once

#include "cmd/streams.hpp"

namespace orvanta::cmd {

// The handlers of the command tree, one file per command group.
support::Result<void> runRoot(Streams& io);        // root.cpp: main menu, then the chosen command
support::Result<void> runVersion(Streams& io);     // version.cpp
support::Result<void> runAuthSet(Streams& io);     // auth.cpp
support::Result<void> runAuthStatus(Streams& io);  // auth.cpp
support::Result<void> runAuthClear(Streams& io);   // auth.cpp
support::Result<void> runAuthCheck(Streams& io);   // auth_check.cpp
support::Result<void> runDoctor(Streams& io);      // doctor.cpp
support::Result<void> runWorkspace(Streams& io);   // workspace.cpp
support::Result<void> runReposList(Streams& io);   // repos.cpp
support::Result<void> runReposTeams(Streams& io);  // repos.cpp
support::Result<void> runReposClone(Streams& io);  // repos_clone.cpp
support::Result<void> runSetup(Streams& io);       // setup.cpp

}  // namespace orvanta::cmd
