// Log lines: the UTC stamp first, and no control character from a name left to forge a line.
#include <gtest/gtest.h>

#include <regex>

#include "platform/log_line.h"

TEST(LogLine, StampedInUtcWithEveryControlCharacterReplaced) {
    const std::string line =
        StampedLogLine(std::string("peer said \"x\"\n2027-01-01T00:00:00Z forged\r\t\x1b[2J\x7f\0end", 52));
    EXPECT_TRUE(std::regex_match(line.substr(0, 21), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )"))) << line;
    EXPECT_EQ(line.substr(21), "peer said \"x\"?2027-01-01T00:00:00Z forged???[2J??end");
    EXPECT_EQ(StampedLogLine("Łukasz 山田").substr(21), "Łukasz 山田") << "UTF-8 passes untouched";
}
