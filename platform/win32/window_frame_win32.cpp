// Rounded corners and a border colour through the desktop window manager, looked up at run time
// so the launcher still starts on Windows versions without it.
#include "platform/window_frame.h"

#include <windows.h>

bool StyleWindowFrame(void* windowHandle, int red, int green, int blue) {
    if (windowHandle == nullptr) return false;
    HMODULE dwm = LoadLibraryA("dwmapi.dll");  // left loaded for the life of the process
    if (dwm == nullptr) return false;
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    auto set = reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
    if (set == nullptr) return false;
    HWND window = static_cast<HWND>(windowHandle);
    const DWORD cornerPreference = 2;  // DWMWCP_ROUND
    const DWORD borderColour =
        static_cast<DWORD>(red) + static_cast<DWORD>(green) * 256u + static_cast<DWORD>(blue) * 65536u;
    HRESULT corners = set(window, 33, &cornerPreference, sizeof cornerPreference);
    HRESULT border = set(window, 34, &borderColour, sizeof borderColour);
    return SUCCEEDED(corners) && SUCCEEDED(border);
}
