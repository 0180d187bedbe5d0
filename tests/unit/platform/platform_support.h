// Test support of the platform and local tests: file permissions, waiting for files and
// processes, and environment variables set for one test and restored after it.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "tests/support/temp_folder.h"

// The system's text for a missing file (code 2 is ENOENT on POSIX and ERROR_FILE_NOT_FOUND on
// Windows, and the launcher reports both through std::system_category()).
inline std::string FileNotFoundText() { return std::system_category().message(2); }

// Whether files carry POSIX mode bits. Windows keeps access in each file's security descriptor;
// its C++ runtime shows only the read-only flag as modes.
constexpr bool ModeBitsApply = std::filesystem::path::preferred_separator == '/';

inline std::filesystem::perms PermissionsOf(const std::string& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

// Waits (bounded) for a file another process writes; true when it appeared.
inline bool WaitForFile(const std::filesystem::path& path, int seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// What tests/unit/platform/record_args_helper wrote: working directory, pid, arguments.
struct ProcessRecord {
    std::string workingDirectory;
    std::string pid;
    std::vector<std::string> arguments;
};

// The helper writes its record whole and renames it into place, yet on Windows (and under Wine)
// a file that has just been renamed can still refuse to open for a moment: the record is read
// again until it holds its two first lines (bounded).
inline ProcessRecord ReadProcessRecord(const std::filesystem::path& recordPath, int seconds = 20) {
    std::string text;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::ifstream in(recordPath, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (std::count(text.begin(), text.end(), '\n') >= 2 || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ProcessRecord record;
    std::istringstream lines(text);
    std::getline(lines, record.workingDirectory);
    std::getline(lines, record.pid);
    for (std::string line; std::getline(lines, line);) record.arguments.push_back(line);
    return record;
}

// True once the process is gone entirely: neither running nor left as a zombie. Windows keeps
// no zombies: a process whose handles are closed is gone when it ends.
inline bool WaitUntilReaped(const std::string& pid, int seconds = 20) {
    if (std::filesystem::path::preferred_separator != '/') return true;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (!std::filesystem::exists("/proc/" + pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Sets (or, for a null value, removes) variables for one scope and puts them back afterwards.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, const char*>>& values) {
        for (const auto& [name, value] : values) {
            saved.push_back({name, HasEnvironmentValue(name.c_str()), EnvironmentValue(name.c_str())});
            SetEnvironmentValue(name.c_str(), value);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            SetEnvironmentValue(it->name.c_str(), it->wasSet ? it->value.c_str() : nullptr);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    struct Saved {
        std::string name;
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> saved;
};
