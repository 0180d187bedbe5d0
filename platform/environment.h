// Environment variables and the per-user data folder.
// The per-user folder is where a launcher outside any game folder keeps the game.
#pragma once

#include <string>

// The variable's value; empty when it is unset (an empty value reads the same).
std::string EnvironmentValue(const char* name);

// Whether the variable is set at all (an empty value counts as set).
bool HasEnvironmentValue(const char* name);

// Sets the variable for this process and the programs it starts; a null value removes it.
// True on success.
bool SetEnvironmentValue(const char* name, const char* value);

// The per-user local application data folder; empty when the system names none.
// Windows: LOCALAPPDATA as it stands. POSIX: LOCALAPPDATA when set and not empty, else an
// absolute XDG_DATA_HOME, else $HOME/.local/share, without trailing slashes.
std::string PerUserDataFolder();
