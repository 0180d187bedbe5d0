// Local-time conversion: ordinary times convert in the process's zone; times whose calendar year
// cannot be represented are refused instead of overflowing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/local_time.h"
#include "tests/support/time_zone.h"

TEST(ToLocalTime, ConvertsInTheZoneAndRefusesYearsThatDoNotFit) {
    UseUtcTimeZone();
    LocalDateTime when;
    ASSERT_TRUE(ToLocalTime(1798761600, when));  // 2027-01-01 00:00:00 UTC
    EXPECT_EQ(when.year, 2027);
    EXPECT_EQ(when.month, 1);
    EXPECT_EQ(when.day, 1);
    EXPECT_EQ(when.hour, 0);
    EXPECT_FALSE(ToLocalTime(INT64_MAX, when));
    EXPECT_FALSE(ToLocalTime(67768036191676799, when));  // the last second of year 2^31 - 1
}
