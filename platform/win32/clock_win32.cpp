// Monotonic clock and sleep on Windows.
#include "platform/clock.h"

#include <windows.h>

double MonotonicSeconds() {
    // The frequency is fixed while the system runs, so it is read once, on the first call.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void SleepMilliseconds(int milliseconds) {
    if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    // A failed call counts as no time used.
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& t) {
        // The high half is widened before the shift; 30,000,000 kernel plus 20,000,000 user ticks
        // give 5 seconds.
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns ticks
}
