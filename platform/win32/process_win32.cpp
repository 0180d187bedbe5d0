// Process services on Windows: the module path (GetModuleFileNameW), CreateProcessA without a console window and
// with both returned handles closed at once; run permission is not a Windows notion.
#include "platform/process.h"

#include "platform/file_faults.h"

#include <windows.h>

#include <vector>

namespace {
// Room for long paths; a path that fills it is treated as unknown rather than cut.
constexpr DWORD ModulePathBuffer = 1040;
}  // namespace

// The wide form, converted here, so a name the ANSI code page cannot spell is reported as
// unknown instead of coming back with question marks that name some other file.
std::string RunningExecutablePath() {
    std::vector<wchar_t> buffer(ModulePathBuffer);
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), ModulePathBuffer);
    if (length == 0 || length >= ModulePathBuffer) return {};
    int wide = static_cast<int>(length);
    BOOL lossy = FALSE;
    int size = WideCharToMultiByte(CP_ACP, 0, buffer.data(), wide, nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) return {};
    std::string path(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, buffer.data(), wide, path.data(), size, nullptr, nullptr);
    return path;
}

bool MakeRunnable(const std::string&) { return true; }

bool StartDetachedProcess(const std::string& executable, const std::string& commandLine,
                          const std::string& workingDirectory) {
    if (FileFaultStrikes(FileOperation::Start, executable)) return false;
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
