// One launcher per game folder on Windows: the holder keeps the lock file open for writing and
// lets others only read it; it holds the holder's window and process id. A later launcher lets
// the holder take the foreground (the player started the later one, so it may hand the
// foreground on), sets the holder's "come forward" event, and brings the window up itself as
// well. The system closes the file and the event with the process.
#include "platform/instance_lock.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/win32/utf16.h"

namespace {
constexpr auto RetryPause = std::chrono::milliseconds(50);

// The name of the event on which the holder with this process id hears later launchers.
std::wstring ComeForwardEventName(DWORD processId) {
    return L"Local\\VantorLauncherComeForward-" + std::to_wstring(processId);
}

std::chrono::steady_clock::time_point DeadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// The holder's window as it wrote it: "<window> <process id>"; false while it has written none.
bool ReadHolder(const std::wstring& path, HWND& window, DWORD& processId) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char text[64] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    unsigned long long handle = 0;
    unsigned long id = 0;
    if (!read || std::sscanf(text, "%llu %lu", &handle, &id) != 2 || handle == 0) return false;
    window = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    processId = id;
    return true;
}
}  // namespace

struct InstanceLock::State {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE comeForward = nullptr;
};

InstanceLock::InstanceLock() : state(std::make_unique<State>()) {}

InstanceLock::~InstanceLock() {
    if (state->comeForward != nullptr) CloseHandle(state->comeForward);
    if (state->file != INVALID_HANDLE_VALUE) CloseHandle(state->file);
}

InstanceLock::Result InstanceLock::acquire(const std::string& folder, double waitSeconds) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(Utf16(folder)), ignored);
    const std::wstring path = Utf16(folder + InstanceLockFileName);
    const auto deadline = DeadlineAfter(waitSeconds);
    for (;;) {
        // Writing is the holder's alone: a second opening for writing fails while it runs.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // What a launcher before this one left there names a window that is gone.
            SetEndOfFile(file);
            state->file = file;
            // Auto-reset: each knock is heard once. Without it the holder runs on, unreachable.
            state->comeForward =
                CreateEventW(nullptr, FALSE, FALSE, ComeForwardEventName(GetCurrentProcessId()).c_str());
            return Result::Acquired;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return Result::Unavailable;
        if (std::chrono::steady_clock::now() >= deadline) return Result::HeldByAnother;
        std::this_thread::sleep_for(RetryPause);
    }
}

void InstanceLock::publishWindow(void* windowHandle) {
    if (state->file == INVALID_HANDLE_VALUE || windowHandle == nullptr) return;
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%llu %lu\r\n",
                                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(windowHandle)),
                                     static_cast<unsigned long>(GetCurrentProcessId()));
    DWORD written = 0;
    SetFilePointer(state->file, 0, nullptr, FILE_BEGIN);
    WriteFile(state->file, text, static_cast<DWORD>(length), &written, nullptr);
    SetEndOfFile(state->file);
    FlushFileBuffers(state->file);
}

bool InstanceLock::frontRequested() {
    return state->comeForward != nullptr && WaitForSingleObject(state->comeForward, 0) == WAIT_OBJECT_0;
}

bool AskInstanceToComeForward(const std::string& folder, double waitSeconds) {
    const std::wstring path = Utf16(folder + InstanceLockFileName);
    const auto deadline = DeadlineAfter(waitSeconds);
    for (;;) {
        HWND window = nullptr;
        DWORD processId = 0;
        DWORD owner = 0;
        // Only the holder's own window: a handle read from an old file may name another's.
        if (ReadHolder(path, window, processId) && IsWindow(window) && GetWindowThreadProcessId(window, &owner) != 0 &&
            owner == processId) {
            AllowSetForegroundWindow(processId);
            HANDLE comeForward = OpenEventW(EVENT_MODIFY_STATE, FALSE, ComeForwardEventName(processId).c_str());
            if (comeForward != nullptr) {
                SetEvent(comeForward);
                CloseHandle(comeForward);
            }
            if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
            SetForegroundWindow(window);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(RetryPause);
    }
}
