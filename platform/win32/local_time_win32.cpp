// Local-time conversion on Windows (localtime_s with the system's zone rules).
#include "platform/local_time.h"

bool ToLocalTime(int64_t secondsSince1970, LocalDateTime& out) {
    __time64_t t = static_cast<__time64_t>(secondsSince1970);
    tm parts{};
    return _localtime64_s(&parts, &t) == 0 && FromCalendarParts(parts, out);
}
