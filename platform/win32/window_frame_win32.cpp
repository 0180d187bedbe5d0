// Rounded corners and a border colour through the desktop window manager, looked up at run time
// so the launcher still starts on Windows versions without it.
#include "platform/window_frame.h"

#include <windows.h>

bool StyleWindowFrame(void* windowHandle, int red, int green, int blue) {
    if (windowHandle == nullptr) return false;
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");  // left loaded for the life of the process
    if (dwm == nullptr) return false;
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    using IsCompositionEnabled = HRESULT(WINAPI*)(BOOL*);
    auto set = reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
    if (set == nullptr) return false;
    HWND window = static_cast<HWND>(windowHandle);
    const DWORD cornerPreference = 2;  // DWMWCP_ROUND
    const DWORD borderColour =
        static_cast<DWORD>(red) + static_cast<DWORD>(green) * 256u + static_cast<DWORD>(blue) * 65536u;
    HRESULT corners = set(window, 33, &cornerPreference, sizeof cornerPreference);
    HRESULT border = set(window, 34, &borderColour, sizeof borderColour);
    // The window manager draws a window's corners and border only while it composes the desktop.
    // A system that takes the attributes but composes nothing (Wine does) draws no edge at all,
    // so the launcher must draw its own. From Windows 8 on composition is always on.
    auto composing =
        reinterpret_cast<IsCompositionEnabled>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled")));
    BOOL composed = FALSE;
    if (composing == nullptr || FAILED(composing(&composed))) composed = FALSE;
    return SUCCEEDED(corners) && SUCCEEDED(border) && composed != FALSE;
}
