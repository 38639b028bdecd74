#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace orvanta::testkit {

/// A fake program for "children gone" checks: a shell script that leaves a child of
/// its own running (`sleep`), writes that child's pid to `<dir>/child.pid` and its own
/// pid to `<dir>/self.pid` (each file appears whole), then waits. With `ignoreTerm`
/// both ignore SIGTERM, so only SIGKILL ends them. `prefix` is put in front of the
/// body (for example a `case "$1"` that answers some arguments and exits).
std::string SleeperScript(const std::filesystem::path& dir, bool ignoreTerm = false,
                          const std::string& prefix = "");

/// The pid written in `path` once the file exists, or -1 after `timeout`.
pid_t ReadPid(const std::filesystem::path& path,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// True once process `pid` has ended (gone, or a zombie nobody has reaped yet)
/// within `timeout`.
bool WaitGone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(5));

/// True while process `pid` runs (neither gone nor a zombie).
bool Running(pid_t pid);

}  // namespace orvanta::testkit
