// Environment variables and the per-user data folder on Windows (LOCALAPPDATA).
#include "platform/environment.h"

#include <windows.h>

std::string EnvironmentValue(const char* name) {
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) return {};
    std::string value(size, '\0');
    DWORD length = GetEnvironmentVariableA(name, value.data(), size);
    if (length == 0 || length >= size) return {};
    value.resize(length);
    return value;
}

std::string PerUserDataFolder() { return EnvironmentValue("LOCALAPPDATA"); }
