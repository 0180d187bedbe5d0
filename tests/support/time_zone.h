// Test support: puts the process's local time zone on UTC, so dates convert the same on every
// machine. The C runtime keeps its own copy of TZ on Windows, so it is set through the runtime.
#pragma once

#include <cstdlib>
#include <ctime>

inline void UseUtcTimeZone() {
#ifdef _WIN32
    _putenv_s("TZ", "UTC0");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
}
