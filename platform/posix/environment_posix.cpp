// Environment variables and the per-user data folder on POSIX (XDG base directories).
#include "platform/environment.h"

#include <stdlib.h>

std::string EnvironmentValue(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool HasEnvironmentValue(const char* name) { return getenv(name) != nullptr; }

bool SetEnvironmentValue(const char* name, const char* value) {
    return (value != nullptr ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

namespace {
std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}
}  // namespace

std::string PerUserDataFolder() {
    // LOCALAPPDATA first, so one variable moves the game folder on every platform.
    std::string folder = EnvironmentValue("LOCALAPPDATA");
    if (!folder.empty()) return WithoutTrailingSlashes(folder);
    // Relative XDG paths are invalid by the base-directory rules and are ignored.
    folder = EnvironmentValue("XDG_DATA_HOME");
    if (!folder.empty() && folder[0] == '/') return WithoutTrailingSlashes(folder);
    std::string home = EnvironmentValue("HOME");
    if (!home.empty()) return WithoutTrailingSlashes(home) + "/.local/share";
    return {};
}
