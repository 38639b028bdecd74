#include "support/end_files.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "support/signal_clock.hpp"

namespace orvanta::support {

namespace {

// Free -> Filling (ordinary code writes the path) -> Armed -> Free. The handler
// takes only Armed slots, and keeps them (the process is ending), so it never sees
// half a path.
enum SlotState : int { slotFree = 0, slotFilling = 1, slotArmed = 2, slotRemoving = 3 };

struct FileSlot {
    std::atomic<int> state{slotFree};
    std::atomic<int> step{0};
    char path[detail::EndFilePathMax] = {};
};
std::array<FileSlot, 64> gFiles;

FileSlot& at(int slot) {
    return gFiles[static_cast<std::size_t>(slot)];
}

}  // namespace

namespace detail {

int ReserveEndFile(EndStep step) {
    for (std::size_t i = 0; i < gFiles.size(); ++i) {
        int expected = slotFree;
        if (!gFiles[i].state.compare_exchange_strong(expected, slotFilling)) continue;
        gFiles[i].step.store(static_cast<int>(step));
        return static_cast<int>(i);
    }
    return -1;
}

char* EndFilePath(int slot) {
    return at(slot).path;
}

void ArmEndFile(int slot) {
    at(slot).state.store(slotArmed);
}

bool TakeEndFile(int slot) {
    int expected = slotArmed;
    return at(slot).state.compare_exchange_strong(expected, slotFilling);
}

void ReleaseEndFile(int slot) {
    at(slot).state.store(slotFree);
}

void RemoveFilesForEnd(EndStep step) {
    // A slot being filled on another thread is armed within moments (the path is
    // written with that thread's signals blocked); one bound for them all.
    const long until = NowMs() + 1000;
    for (auto& f : gFiles) {
        if (f.step.load() != static_cast<int>(step)) continue;
        for (;;) {
            int expected = slotArmed;
            if (f.state.compare_exchange_strong(expected, slotRemoving)) {
                ::unlink(f.path);
                break;
            }
            if (expected != slotFilling || NowMs() >= until) break;
            SleepMs(1);
        }
    }
}

}  // namespace detail

RemovedAtEnd::RemovedAtEnd(const std::string& path, EndStep step) {
    if (path.size() >= detail::EndFilePathMax) return;
    const int slot = detail::ReserveEndFile(step);
    if (slot < 0) return;
    std::memcpy(at(slot).path, path.c_str(), path.size() + 1);
    detail::ArmEndFile(slot);
    slot_ = slot;
}

RemovedAtEnd::~RemovedAtEnd() {
    if (slot_ >= 0 && detail::TakeEndFile(slot_)) detail::ReleaseEndFile(slot_);
}

}  // namespace orvanta::support
