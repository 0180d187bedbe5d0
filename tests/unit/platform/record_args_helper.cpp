// A tiny program for process tests: records its working directory, its process id and its
// arguments (one per line after the first two lines) in <its own path>.record, then exits.
// On POSIX it first records what it inherited in <its own path>.inherited: the descriptors open
// when it started, the signals blocked and the signals ignored, each line a list of numbers.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

#ifndef _WIN32
#include <dirent.h>
#include <signal.h>

namespace {

std::string OpenDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "unknown";
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == dirfd(dir)) continue;
        list += std::string(list.empty() ? "" : " ") + entry->d_name;
    }
    closedir(dir);
    return list;
}

std::string BlockedAndIgnoredSignals() {
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string b, i;
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&blocked, s) == 1) b += (b.empty() ? "" : " ") + std::to_string(s);
        struct sigaction action {};
        if (sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            i += (i.empty() ? "" : " ") + std::to_string(s);
    }
    return b + "\n" + i + "\n";
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (argc < 1) return 2;
    // Beside the program itself, wherever it runs and however it was named.
    std::string record = RunningExecutablePath() + ".record";
#ifndef _WIN32
    {
        const std::string fds = OpenDescriptors();  // before this program opens anything itself
        std::ofstream out(RunningExecutablePath() + ".inherited", std::ios::binary | std::ios::trunc);
        out << fds << "\n" << BlockedAndIgnoredSignals();
    }
#endif
    std::error_code error;
    std::string pid = std::filesystem::read_symlink("/proc/self", error).string();  // empty where there is no /proc
    {
        std::ofstream out(NativePath(record + ".part"), std::ios::binary | std::ios::trunc);
        out << NarrowPath(std::filesystem::current_path(error)) << "\n" << pid << "\n";
        const std::vector<std::string> arguments = ProgramArguments(argc, argv);
        for (std::size_t i = 1; i < arguments.size(); ++i) out << arguments[i] << "\n";
    }
    // Appears whole, so a test that sees the file sees all of it.
    std::filesystem::rename(NativePath(record + ".part"), NativePath(record), error);
    return error ? 1 : 0;
}
