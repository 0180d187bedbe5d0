// Log lines as the server and the launcher write them: a UTC time stamp, then the text with
// its control characters made harmless.
#pragma once

#include <string>

// "2027-01-01T10:20:30Z " and then `text`, each control character of it replaced by '?' so that
// no name from outside can forge a line. Safe from any thread.
std::string StampedLogLine(const std::string& text);
