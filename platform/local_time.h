// Local-time conversion for display: the platform's zone rules, formatted in the classic locale.
#pragma once

#include <cstdint>
#include <string>

struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool ToLocalTime(int64_t secondsSince1970, LocalDateTime& out);  // False when the time cannot be converted
