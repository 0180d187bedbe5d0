// Process services on Windows: the module path, CreateProcessA without a console window and
// with both returned handles closed at once; run permission is not a Windows notion.
#include "platform/process.h"

#include <windows.h>

#include <vector>

namespace {
// Room for long paths; a path that fills it is treated as unknown rather than cut.
constexpr DWORD ModulePathBuffer = 1040;
}  // namespace

std::string RunningExecutablePath() {
    std::vector<char> buffer(ModulePathBuffer);
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), ModulePathBuffer);
    if (length == 0 || length >= ModulePathBuffer) return {};
    return std::string(buffer.data(), length);
}

bool MakeRunnable(const std::string&) { return true; }

bool StartDetachedProcess(const std::string& executable, const std::string& commandLine,
                          const std::string& workingDirectory) {
    if (executable.empty()) return false;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');  // CreateProcessA may write into its command-line buffer
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL created = CreateProcessA(executable.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                  workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &process);
    if (!created) return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
