// The cleaning and the time stamp of a log line.
#include "platform/log_line.h"

#include <ctime>
#include <mutex>

std::string CleanLogText(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return text;
}

std::string StampedLogLine(const std::string& text) {
    char stamp[32] = "";
    {
        // std::gmtime shares one buffer between threads.
        static std::mutex gmtimeMutex;
        std::lock_guard<std::mutex> lock(gmtimeMutex);
        std::time_t t = std::time(nullptr);
        if (const std::tm* tm = std::gmtime(&t)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", tm);
    }
    return std::string(stamp) + " " + CleanLogText(text);
}
