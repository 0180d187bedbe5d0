// Local-time conversion on POSIX (localtime_r with the process's TZ rules).
#include "platform/local_time.h"

bool ToLocalTime(int64_t secondsSince1970, LocalDateTime& out) {
    time_t t = static_cast<time_t>(secondsSince1970);
    tm parts{};
    return localtime_r(&t, &parts) != nullptr && FromCalendarParts(parts, out);
}
