// The server's log lines: a UTC time stamp, the line with control characters replaced, one
// writer at a time.
#include "server/server_log.h"

#include <atomic>
#include <ctime>
#include <iostream>
#include <mutex>

namespace {

std::mutex logMutex;
std::atomic<bool> logEnabled{true};

}  // namespace

void SetServerLogEnabled(bool enabled) { logEnabled = enabled; }

void ServerLog(const std::string& line) {
    if (!logEnabled) return;
    // Names in log lines come from players: no control character may forge a line.
    std::string clean = line;
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    std::lock_guard<std::mutex> lock(logMutex);
    // std::gmtime shares one buffer; the log lock makes that safe.
    std::time_t t = std::time(nullptr);
    char stamp[32] = "";
    if (const std::tm* tm = std::gmtime(&t)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", tm);
    std::cout << stamp << " " << clean << std::endl;
}
