// vantor-server's log: one time-stamped line at a time to standard output, from any thread,
// with control characters from players' input made harmless.
#pragma once

#include <string>

// One log line to standard output, time-stamped; safe from any thread.
void ServerLog(const std::string& line);
// Turns the log off (the fuzz target) or on again.
void SetServerLogEnabled(bool enabled);
