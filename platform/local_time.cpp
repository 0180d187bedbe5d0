// A broken-down time (struct tm) as the calendar fields shown to players; both systems' local-time
// conversions end here.
#include "platform/local_time.h"

#include <climits>

bool FromCalendarParts(const tm& parts, LocalDateTime& out) {
    if (parts.tm_year > INT_MAX - 1900) return false;  // the calendar year would not fit an int
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return true;
}
