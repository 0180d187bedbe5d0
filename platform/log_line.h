// Log lines as the server and the launcher write them: the text with its control characters
// made harmless, and for the server a UTC time stamp before it.
#pragma once

#include <string>

// `text` with each control character replaced by '?', so that no name or message from outside
// can forge a line.
std::string CleanLogText(std::string text);
// "2027-01-01T10:20:30Z " and then CleanLogText(text). Safe from any thread.
std::string StampedLogLine(const std::string& text);
