// RunWithInput on Windows: CreateProcessW without a console window, the input through a pipe,
// the program inheriting only that pipe and our output and error, and every handle closed.
#include "platform/run_with_input.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32/utf16.h"

namespace {

// Closes a handle once, at the end of the scope that owns it.
struct OwnedHandle {
    HANDLE handle = nullptr;
    ~OwnedHandle() { reset(); }
    void reset() {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = nullptr;
    }
};

}  // namespace

int RunWithInput(const std::vector<std::string>& argv, const std::string& input) {
    if (argv.empty()) return -1;
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    OwnedHandle readEnd, writeEnd;
    if (!CreatePipe(&readEnd.handle, &writeEnd.handle, &inherit, 0)) return -1;
    // Only the read end goes to the program; if it held the write end too it would never see
    // the end of its input.
    if (!SetHandleInformation(writeEnd.handle, HANDLE_FLAG_INHERIT, 0)) return -1;

    // Inheritable copies of our output and error, so the program writes where we do.
    OwnedHandle output, error;
    auto inheritableCopy = [](DWORD which, OwnedHandle& copy) {
        HANDLE own = GetStdHandle(which);
        if (own && own != INVALID_HANDLE_VALUE)
            DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy.handle, 0, TRUE,
                            DUPLICATE_SAME_ACCESS);
    };
    inheritableCopy(STD_OUTPUT_HANDLE, output);
    inheritableCopy(STD_ERROR_HANDLE, error);

    // The handle list keeps the program from inheriting anything else, such as the pipe of
    // another thread's program started at the same moment.
    HANDLE inherited[3] = {readEnd.handle};
    DWORD inheritedCount = 1;
    if (output.handle) inherited[inheritedCount++] = output.handle;
    if (error.handle) inherited[inheritedCount++] = error.handle;
    SIZE_T attributeBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
    std::vector<char> attributeStorage(attributeBytes);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    if (attributeBytes == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes)) return -1;
    bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                            inheritedCount * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = readEnd.handle;
    startup.StartupInfo.hStdOutput = output.handle;
    startup.StartupInfo.hStdError = error.handle;
    startup.lpAttributeList = attributes;

    std::wstring line = Utf16(QuoteWindowsCommandLine(argv));  // CreateProcessW may write into it
    PROCESS_INFORMATION process{};
    BOOL created = listed && CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                            CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                            &startup.StartupInfo, &process);
    DeleteProcThreadAttributeList(attributes);
    readEnd.reset();  // The program has its own copies now
    output.reset();
    error.reset();
    if (!created) return -1;
    OwnedHandle processHandle, threadHandle;
    processHandle.handle = process.hProcess;
    threadHandle.handle = process.hThread;
    threadHandle.reset();

    // A program that stops reading makes WriteFile fail (a broken pipe): stop writing then.
    size_t done = 0;
    while (done < input.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(writeEnd.handle, input.data() + done, chunk, &written, nullptr) || written == 0) break;
        done += written;
    }
    writeEnd.reset();

    if (WaitForSingleObject(processHandle.handle, INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    if (!GetExitCodeProcess(processHandle.handle, &status)) return -1;
    return static_cast<int>(status);
}
