// The server's log lines: a UTC time stamp, the line with control characters replaced, one
// writer at a time.
#include "server/server_log.h"

#include "platform/log_line.h"

#include <atomic>
#include <iostream>
#include <mutex>

namespace {

std::mutex logMutex;
std::atomic<bool> logEnabled{true};

}  // namespace

void SetServerLogEnabled(bool enabled) { logEnabled = enabled; }

void ServerLog(const std::string& line) {
    if (!logEnabled) return;
    // Names in log lines come from players: the stamped line has no control character left.
    const std::string stamped = StampedLogLine(line);
    std::lock_guard<std::mutex> lock(logMutex);
    std::cout << stamped << std::endl;
}
