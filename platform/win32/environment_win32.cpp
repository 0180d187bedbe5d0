// Environment variables and the per-user data folder on Windows (LOCALAPPDATA), read and set in
// UTF-16 so a user folder with any name comes through.
#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/utf16.h"

std::string EnvironmentValue(const char* name) {
    const std::wstring wideName = Utf16(name);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length == 0 || length >= size) return {};
    value.resize(length);
    return Utf8(value);
}

bool HasEnvironmentValue(const char* name) {
    if (GetEnvironmentVariableW(Utf16(name).c_str(), nullptr, 0) != 0) return true;
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

bool SetEnvironmentValue(const char* name, const char* value) {
    const std::wstring wideValue = value != nullptr ? Utf16(value) : std::wstring();
    return SetEnvironmentVariableW(Utf16(name).c_str(), value != nullptr ? wideValue.c_str() : nullptr) != 0;
}

std::string PerUserDataFolder() { return EnvironmentValue("LOCALAPPDATA"); }
