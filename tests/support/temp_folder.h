// Test support shared by every test folder: a fresh temporary folder per test, removed
// afterwards, and reading and writing a file's bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

// A unique folder under the system's temporary folder, removed with everything in it at the end.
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
    // The folder as the launcher writes folders: a UTF-8 path ending in the system's separator.
    std::string folder() const {
        const std::u8string text = root.u8string();
        return std::string(text.begin(), text.end()) + static_cast<char>(std::filesystem::path::preferred_separator);
    }
    std::string path(const std::string& name) const { return folder() + name; }
};

// The system's own name for a UTF-8 path, converted by the standard library (the launcher's
// conversions are what the tests check, so they never check themselves).
inline std::filesystem::path Utf8Path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Writes `bytes` as the whole file, creating the folders above it.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A path text with every separator written "/", for comparing texts that name the same path
// where Windows mixes the two separators (a folder in its own form, a release name in "/" form).
inline std::string SlashedPath(std::string text) {
    if (std::filesystem::path::preferred_separator != '/')
        for (char& c : text)
            if (c == '\\') c = '/';
    return text;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
