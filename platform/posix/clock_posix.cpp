// Monotonic clock and sleep on POSIX.
#include "platform/clock.h"

#include <time.h>

double MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0) return;
    // Splitting keeps tv_nsec below one second, as nanosleep requires: 1500 becomes 1 s and
    // 500000000 ns.
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal can cut the sleep short; nanosleep then stores the unslept time in ts, so the next
    // pass waits only for the remainder.
    while (nanosleep(&ts, &ts) != 0) {}
}

double ThreadCpuSeconds() {
    timespec ts{};
    // Failure reads as 0 seconds used.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
