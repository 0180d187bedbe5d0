// Log lines: no control character from a name or a message left to forge a line, and the
// server's UTC stamp first.
#include <gtest/gtest.h>

#include <regex>

#include "platform/log_line.h"

TEST(LogLine, EveryControlCharacterIsReplacedAndTheStampIsUtc) {
    const std::string forged("peer said \"x\"\n2027-01-01T00:00:00Z forged\r\t\x1b[2J\x7f\0end", 52);
    EXPECT_EQ(CleanLogText(forged), "peer said \"x\"?2027-01-01T00:00:00Z forged???[2J??end");
    EXPECT_EQ(CleanLogText("Łukasz 山田"), "Łukasz 山田") << "UTF-8 passes untouched";
    const std::string line = StampedLogLine(forged);
    EXPECT_TRUE(std::regex_match(line.substr(0, 21), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )"))) << line;
    EXPECT_EQ(line.substr(21), CleanLogText(forged));
}
