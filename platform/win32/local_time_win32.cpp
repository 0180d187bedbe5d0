// Local-time conversion on Windows (localtime_s with the system's zone rules).
#include "platform/local_time.h"

#include <time.h>

bool ToLocalTime(int64_t secondsSince1970, LocalDateTime& out) {
    __time64_t t = static_cast<__time64_t>(secondsSince1970);
    tm parts{};
    if (_localtime64_s(&parts, &t) != 0) return false;
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return true;
}
