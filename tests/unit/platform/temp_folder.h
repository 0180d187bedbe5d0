// Test support: a fresh temporary folder per test, removed afterwards, small file helpers, and
// environment variables set for one test and restored after it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/environment.h"

struct TempFolder {
    std::filesystem::path root;
    explicit TempFolder(const std::string& name = "test") {
        std::random_device random;
        root = std::filesystem::temp_directory_path() /
               ("vantor-" + name + "-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(root);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The folder as the launcher writes folders: a narrow path ending in "/".
    std::string folder() const { return root.string() + "/"; }
    std::string path(const std::string& name) const { return folder() + name; }
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::filesystem::perms PermissionsOf(const std::string& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

// Waits (bounded) for a file another process writes; true when it appeared.
inline bool WaitForFile(const std::string& path, int seconds = 20) {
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

inline ProcessRecord ReadProcessRecord(const std::string& recordPath) {
    ProcessRecord record;
    std::ifstream in(recordPath, std::ios::binary);
    std::getline(in, record.workingDirectory);
    std::getline(in, record.pid);
    for (std::string line; std::getline(in, line);) record.arguments.push_back(line);
    return record;
}

// True once the process is gone entirely: neither running nor left as a zombie.
inline bool WaitUntilReaped(const std::string& pid, int seconds = 20) {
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
