// Local-time conversion for display: the platform's zone rules, formatted in the classic locale.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool ToLocalTime(int64_t secondsSince1970, LocalDateTime& out);  // False when the time cannot be converted

// The fields of a broken-down time as the system's conversion gives them; false when its year
// would not fit an int.
bool FromCalendarParts(const tm& parts, LocalDateTime& out);
