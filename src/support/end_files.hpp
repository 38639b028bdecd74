#pragma once

#include <string>

namespace orvanta::support {

/// When, in the handler of a signal that ends the process, an armed file goes:
/// `First`, before anything else (a secret's temporary copy), or `AfterChildren`,
/// once the children have ended (a lock file, which a child may hold until then).
enum class EndStep { First, AfterChildren };

/// A file this process removes when it is done with it, and also when a signal ends
/// the process before it gets there (a lock file left behind would outlive the
/// run); not on SIGKILL, which nothing can catch. The file is removed by the owner
/// itself; this only arms the signal path for as long as it lives.
class RemovedAtEnd {
public:
    /// Arms the signal path for `path` (absolute); does nothing when the table of
    /// such files is full or the path too long.
    explicit RemovedAtEnd(const std::string& path, EndStep step = EndStep::AfterChildren);
    ~RemovedAtEnd();
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    int slot_ = -1;
};

namespace detail {

/// The table's slots for a file that is made in place (RemoveOnEnd's mkstemp):
/// `ReserveEndFile` takes a slot (-1 when full) whose path buffer, of
/// `EndFilePathMax` bytes, ordinary code fills; a handler waits, briefly, for a
/// reserved slot. `ArmEndFile` hands it to the handlers, `ReleaseEndFile` frees it
/// unarmed. `TakeEndFile` takes an armed slot back (false when a handler has it:
/// the process is ending); `ReleaseEndFile` then frees it.
inline constexpr std::size_t EndFilePathMax = 4096;
int ReserveEndFile(EndStep step);
char* EndFilePath(int slot);
void ArmEndFile(int slot);
bool TakeEndFile(int slot);
void ReleaseEndFile(int slot);

/// Removes every armed file of `step`. Async-signal-safe; for the handler of a
/// signal that ends the process.
void RemoveFilesForEnd(EndStep step);

}  // namespace detail

}  // namespace orvanta::support
