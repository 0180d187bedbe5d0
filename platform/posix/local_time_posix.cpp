// Local-time conversion on POSIX (localtime_r with the process's TZ rules).
#include "platform/local_time.h"

#include <time.h>

#include <climits>

bool ToLocalTime(int64_t secondsSince1970, LocalDateTime& out) {
    time_t t = static_cast<time_t>(secondsSince1970);
    tm parts{};
    if (localtime_r(&t, &parts) == nullptr) return false;
    if (parts.tm_year > INT_MAX - 1900) return false;  // the calendar year would not fit an int
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return true;
}
