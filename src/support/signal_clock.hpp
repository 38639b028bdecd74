#pragma once

#include <time.h>

#include <cerrno>

// Time for the signal handlers: the monotonic clock and a sleep, both
// async-signal-safe, for the bounded waits of the signal path.
namespace orvanta::support::detail {

inline long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

inline void SleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace orvanta::support::detail
