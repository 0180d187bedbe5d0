// Process services on Windows: the module path (GetModuleFileNameW), the arguments from the
// UTF-16 command line, CreateProcessW without a console window and with both returned handles
// closed at once; run permission is not a Windows notion.
#include "platform/process.h"

#include "platform/file_faults.h"

#include <windows.h>
// shellapi.h needs the types windows.h defines.
#include <shellapi.h>

#include <vector>

#include "platform/win32/utf16.h"

namespace {
// Room for long paths, in UTF-16 units; a path that fills it is treated as unknown rather than cut.
constexpr DWORD ModulePathBuffer = 1040;
}  // namespace

std::string RunningExecutablePath() {
    std::vector<wchar_t> buffer(ModulePathBuffer);
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), ModulePathBuffer);
    if (length == 0 || length >= ModulePathBuffer) return {};
    return Utf8(std::wstring(buffer.data(), length));
}

// The C runtime's argv is in the ANSI code page, which turns every character it lacks into
// "?": the arguments are read again from the command line as the system keeps it.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (words == nullptr) {
        for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(words[i]));
    LocalFree(words);
    return arguments;
}

bool MakeRunnable(const std::string&) { return true; }

bool StartDetachedProcess(const std::string& executable, const std::string& commandLine,
                          const std::string& workingDirectory) {
    if (FileFaultStrikes(FileOperation::Start, executable)) return false;
    if (executable.empty()) return false;
    const std::wstring program = Utf16(executable);
    const std::wstring folder = Utf16(workingDirectory);
    std::wstring line = Utf16(commandLine);  // CreateProcessW may write into its command-line buffer
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                  folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    if (!created) return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
