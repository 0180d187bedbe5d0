// The time stamp and the cleaning of a log line.
#include "platform/log_line.h"

#include <ctime>
#include <mutex>

std::string StampedLogLine(const std::string& text) {
    char stamp[32] = "";
    {
        // std::gmtime shares one buffer between threads.
        static std::mutex gmtimeMutex;
        std::lock_guard<std::mutex> lock(gmtimeMutex);
        std::time_t t = std::time(nullptr);
        if (const std::tm* tm = std::gmtime(&t)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", tm);
    }
    std::string line = std::string(stamp) + " " + text;
    for (size_t i = line.size() - text.size(); i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 32 || c == 127) line[i] = '?';
    }
    return line;
}
