// Replacing the launcher: the "launcher.txt" marker naming the newest build, the comparison with
// this build, and putting a new executable in place of the running one.
#pragma once

#include <string>

#include "build_settings.h"

// The id of this launcher build, compared with the marker's first line.
inline constexpr const char* LauncherBuildId = BuildSettings::LauncherBuildId;

// The first line of a text file with trailing CR and space bytes removed; empty when the file
// is missing, unreadable or empty.
std::string ReadFirstLine(const std::string& path);

// True when gameFolder + "launcher.txt" has a non-empty first line that differs from
// LauncherBuildId.
bool IsNewerLauncherAvailable(const std::string& gameFolder);

// Puts `newExePath` in place of the running executable `launcherExePath`: the new one is
// copied to launcherExePath + ".new", the running file moved aside to launcherExePath + ".old",
// the copy renamed into its place, and the ".old" path appended to gameFolder +
// "update-old.txt" for the next start to delete. Returns "" on
// success (also when both paths name the same file, with nothing touched), else one of
// "Couldn't tell where this launcher is", "Couldn't replace <path> (<system message>)" or
// "Couldn't write <path> (<system message>)"; after the last the running file is back.
std::string InstallLauncher(const std::string& launcherExePath, const std::string& newExePath,
                            const std::string& gameFolder);

// The system's text for an error code of std::system_category(), without a trailing line
// break; "unknown error" when the system has none.
std::string SystemErrorText(int code);
