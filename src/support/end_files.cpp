#include "support/end_files.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

namespace orvanta::support {

namespace {

// Free -> Filling (ordinary code writes the path) -> Armed -> Free. The handler
// takes only Armed slots, and keeps them (the process is ending), so it never sees
// half a path.
enum SlotState : int { slotFree = 0, slotFilling = 1, slotArmed = 2, slotRemoving = 3 };

struct FileSlot {
    std::atomic<int> state{slotFree};
    char path[PATH_MAX] = {};
};
std::array<FileSlot, 64> gFiles;

}  // namespace

RemovedAtEnd::RemovedAtEnd(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (std::size_t i = 0; i < gFiles.size(); ++i) {
        int expected = slotFree;
        if (!gFiles[i].state.compare_exchange_strong(expected, slotFilling)) continue;
        std::memcpy(gFiles[i].path, path.c_str(), path.size() + 1);
        gFiles[i].state.store(slotArmed);
        slot_ = static_cast<int>(i);
        return;
    }
}

RemovedAtEnd::~RemovedAtEnd() {
    if (slot_ < 0) return;
    int expected = slotArmed;
    gFiles[static_cast<std::size_t>(slot_)].state.compare_exchange_strong(expected, slotFree);
}

namespace detail {

void RemoveFilesForEnd() {
    for (auto& f : gFiles) {
        int expected = slotArmed;
        if (f.state.compare_exchange_strong(expected, slotRemoving)) ::unlink(f.path);
    }
}

}  // namespace detail

}  // namespace orvanta::support
