// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

// Creates a directory for the running test under the system's temporary folder and deletes it with
// its contents on destruction. The path ends in a slash, so read and write simply append names to
// it.
struct TempFolder {
    std::string path;
    TempFolder() {
        // This is null outside a running test, so the object must be created inside one.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("vantor-unit-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(p);
        path = p.string() + "/";
    }
    ~TempFolder() {
        // With an error code remove_all reports failure without throwing from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(path + name).parent_path());
        std::ofstream out(path + name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string read(const std::string& name) const {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};
