// Environment variables and the per-user data folder on Windows (LOCALAPPDATA).
#include "platform/environment.h"

#include <windows.h>

std::string EnvironmentValue(const char* name) {
    // This size includes the terminator; a missing variable gives 0.
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) return {};
    std::string value(size, '\0');
    DWORD length = GetEnvironmentVariableA(name, value.data(), size);
    // On success the length leaves out the terminator, so it is below size; a value that grew
    // between the two calls is returned as empty.
    if (length == 0 || length >= size) return {};
    value.resize(length);
    return value;
}

bool HasEnvironmentValue(const char* name) {
    if (GetEnvironmentVariableA(name, nullptr, 0) != 0) return true;
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// A null value removes the variable.
bool SetEnvironmentValue(const char* name, const char* value) { return SetEnvironmentVariableA(name, value) != 0; }

std::string PerUserDataFolder() { return EnvironmentValue("LOCALAPPDATA"); }
