// Replacing the running launcher with the newest one from the game folder.
#include "local/launcher_install.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "local/launcher_paths.h"
#include "platform/files.h"

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in) return {};
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool IsNewerLauncherAvailable(const std::string& gameFolder) {
    std::string marker = ReadFirstLine(gameFolder + LauncherMarkerName);
    return !marker.empty() && marker != LauncherBuildId;
}

std::string SystemErrorText(int code) {
    std::string text = std::system_category().message(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? std::string("unknown error") : text;
}

std::string InstallLauncher(const std::string& launcherExePath, const std::string& newExePath,
                            const std::string& gameFolder) {
    if (launcherExePath.empty()) return "Couldn't tell where this launcher is";

    // Running from the game folder: the game's own installation already put the new file here.
    std::error_code sameError;
    if (std::filesystem::equivalent(NativePath(launcherExePath), NativePath(newExePath), sameError)) return {};

    // The new file is copied in beside the running one first and only then renamed into its
    // place, so a copy that stops part-way never has the launcher's name; the running file,
    // moved aside, stays whole until the new one is in place, and goes back if it cannot be.
    const std::string oldPath = launcherExePath + ".old";
    const std::string newPath = launcherExePath + ".new";
    std::error_code ignored;
    std::filesystem::remove(NativePath(newPath), ignored);  // a copy from an attempt cut short
    std::error_code error;
    if (!CopyFileReplacing(newExePath, newPath, error)) {
        std::filesystem::remove(NativePath(newPath), ignored);
        return "Couldn't write " + launcherExePath + " (" + SystemErrorText(error.value()) + ")";
    }

    std::filesystem::remove(NativePath(oldPath), ignored);
    if (!MoveFileReplacing(launcherExePath, oldPath, error)) {
        std::filesystem::remove(NativePath(newPath), ignored);
        return "Couldn't replace " + launcherExePath + " (" + SystemErrorText(error.value()) + ")";
    }

    if (!MoveFileReplacing(newPath, launcherExePath, error)) {
        std::error_code restoreError;
        if (!MoveFileReplacing(oldPath, launcherExePath, restoreError) &&
            !CopyFileReplacing(oldPath, launcherExePath, restoreError))
            std::filesystem::remove(NativePath(launcherExePath), ignored);  // no half file under its name
        std::filesystem::remove(NativePath(newPath), ignored);
        return "Couldn't write " + launcherExePath + " (" + SystemErrorText(error.value()) + ")";
    }

    // The moved-aside file may still be running; the next start deletes it through this list.
    // Added whole, never cut short: a part of the line could name another file to delete.
    AppendFileContents(gameFolder + OldFilesListName, oldPath + "\r\n", ignored);
    return {};
}
