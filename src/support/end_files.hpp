#pragma once

#include <string>

namespace orvanta::support {

/// A file this process removes when it is done with it, and also when a signal ends
/// the process before it gets there (a lock file left behind would outlive the
/// run); not on SIGKILL, which nothing can catch. The file is removed by the owner
/// itself; this only arms the signal path for as long as it lives.
class RemovedAtEnd {
public:
    /// Arms the signal path for `path` (absolute); does nothing when the table of
    /// such files is full or the path too long.
    explicit RemovedAtEnd(const std::string& path);
    ~RemovedAtEnd();
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    int slot_ = -1;
};

namespace detail {

/// Removes every file armed with `RemovedAtEnd`. Async-signal-safe; for the handler
/// of a signal that ends the process.
void RemoveFilesForEnd();

}  // namespace detail

}  // namespace orvanta::support
