// Starting processes: the game for PLAY and a fresh copy of the launcher after it replaced
// itself. Both start without waiting; the launcher exits right after.
#pragma once

#include <functional>
#include <string>

#include "local/account_file.h"
#include "local/launcher_paths.h"

// The status text when the game does not start (shown in ColorBad).
inline constexpr const char* GameDidNotStartText = "vantor.exe didn't start";
// The flag a restarted launcher receives, once, at the end of its command line.
inline constexpr const char* LauncherUpdatedFlag = "--launcher-updated";

// The working directory of a started program: the executable path up to its last separator
// ("/" or "\"), trailing separators removed; empty when the path has no folder part.
std::string ProcessWorkingDirectory(const std::string& executablePath);

// The command line: the executable in double quotes, then one space and the arguments when
// they are not empty.
std::string ProcessCommandLine(const std::string& executablePath, const std::string& arguments);

// Starts the executable with `arguments` in ProcessWorkingDirectory, without waiting.
// Gives the file the owner's run permission first where that is needed. True when created.
bool StartProcess(const std::string& executablePath, const std::string& arguments);

// PLAY: writes the in-memory account to the session file when `keepLoggedIn` is off or
// `dontRemember` is set, calls `closeServerLink` (the account link is closed and marked not
// connected), then starts gameFolder + "vantor.exe" with "--launched". True when the game
// started; on false the caller shows GameDidNotStartText. The link stays closed either way.
bool StartGame(const LauncherPaths& paths, const AccountFile& account, bool keepLoggedIn, bool dontRemember,
               const std::function<void()>& closeServerLink);

// The restart's arguments: the pass-through arguments, a space when they are not empty,
// then "--launcher-updated".
std::string RestartArguments(const std::string& passThroughArguments);

// Closes the server link through `closeServerLink` and starts `launcherExePath` (now the new
// executable) with RestartArguments(passThroughArguments). True when it started; the caller
// then ends the main loop.
bool RestartLauncher(const std::string& launcherExePath, const std::string& passThroughArguments,
                     const std::function<void()>& closeServerLink);
