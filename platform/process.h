// Process services: the running executable's path, starting a program without waiting for it,
// and making a freshly installed program runnable.
#pragma once

#include <string>
#include <vector>

// Full path of the running executable as a narrow string; empty when the system cannot tell
// or the path does not fit the platform's path buffer.
std::string RunningExecutablePath();

// The program's arguments, its own name first, as UTF-8: main's argv on POSIX; on Windows the
// system's UTF-16 command line split by its own rules (argv there is in the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Starts `executable` with the Windows-style `commandLine` (its first word names the program)
// in `workingDirectory` (empty: the launcher's current directory); a relative `executable` is
// found from the launcher's current directory, not from `workingDirectory`. No console window, no
// inherited handles, the launcher's environment. Never waits for the program and leaves
// nothing to reap. True when the process was created.
bool StartDetachedProcess(const std::string& executable, const std::string& commandLine,
                          const std::string& workingDirectory);

// Gives a file the owner's run permission when it lacks it (a file written by an update has
// none on POSIX). True when the file is runnable afterwards; always true where the file
// system has no such permission.
bool MakeRunnable(const std::string& path);
