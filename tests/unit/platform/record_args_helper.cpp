// A tiny program for process tests: records its working directory, its process id and its
// arguments (one per line after the first two lines) in <its own path>.record, then exits.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc < 1) return 2;
    std::error_code error;
    std::string pid = std::filesystem::read_symlink("/proc/self", error).string();  // empty where there is no /proc
    // Beside the program itself, wherever it runs and however it was named.
    std::string record = RunningExecutablePath() + ".record";
    {
        std::ofstream out(record + ".part", std::ios::binary | std::ios::trunc);
        out << std::filesystem::current_path(error).string() << "\n" << pid << "\n";
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    }
    // Appears whole, so a test that sees the file sees all of it.
    std::filesystem::rename(record + ".part", record, error);
    return error ? 1 : 0;
}
