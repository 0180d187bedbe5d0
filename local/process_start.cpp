// Starting the game and restarting the launcher through one process start that never waits.
#include "local/process_start.h"

#include "platform/files.h"
#include "platform/process.h"

// Starts the game or a new launcher; both go through StartProcess, which makes the file runnable,
// then builds its command line and working directory. StartGame and RestartLauncher close the
// server link before starting anything, so a failed start leaves it closed.
std::string ProcessWorkingDirectory(const std::string& executablePath) { return ParentFolder(executablePath); }

std::string ProcessCommandLine(const std::string& executablePath, const std::string& arguments) {
    std::string line = "\"" + executablePath + "\"";
    if (!arguments.empty()) line += " " + arguments;
    return line;
}

bool StartProcess(const std::string& executablePath, const std::string& arguments) {
    // A program that just came out of an update may not be runnable yet on POSIX.
    MakeRunnable(executablePath);
    return StartDetachedProcess(executablePath, ProcessCommandLine(executablePath, arguments),
                                ProcessWorkingDirectory(executablePath));
}

bool StartGame(const LauncherPaths& paths, const AccountFile& account, bool keepLoggedIn, bool dontRemember,
               const std::function<void()>& closeServerLink) {
    // The session file has to be written before the start, because nothing waits for the game
    // afterwards. A failed write does not stop the start.
    if (!keepLoggedIn || dontRemember) WriteAccountFile(paths.userFolder + SessionFileName, account);
    if (closeServerLink) closeServerLink();
    return StartProcess(paths.gameFolder + GameExeName, "--launched");
}

// "--dir x" becomes "--dir x --launcher-updated".
std::string RestartArguments(const std::string& passThroughArguments) {
    if (passThroughArguments.empty()) return LauncherUpdatedFlag;
    return passThroughArguments + " " + LauncherUpdatedFlag;
}

bool RestartLauncher(const std::string& launcherExePath, const std::string& passThroughArguments,
                     const std::function<void()>& closeServerLink) {
    // Closing comes before the path check, so the link is closed even when an empty path returns
    // false.
    if (closeServerLink) closeServerLink();
    if (launcherExePath.empty()) return false;
    return StartProcess(launcherExePath, RestartArguments(passThroughArguments));
}
