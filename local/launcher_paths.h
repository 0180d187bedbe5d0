// Where the launcher's folders are: its own folder and executable, the game folder and the user
// folder, decided once at start-up; and the names of the files the launcher keeps there.
#pragma once

#include <string>

struct LauncherPaths {
    std::string launcherFolder;     // folder of the running executable, ending in a separator
    std::string launcherExePath;    // full path of the running executable; empty when unknown
    std::string gameFolder;         // the game's folder; ends in a separator unless empty
    std::string userFolder;         // folder of the account and session files; ends in a separator
    bool isDeveloperBuild = false;  // runs inside the developer checkout and no "--dir" was given
    // The launcher's own per-user records (LauncherDataFolderFor); ends in a separator.
    std::string launcherDataFolder;
};

// File names inside the folders above; a path is the folder followed directly by the name.
inline constexpr const char* AccountFileName = "account.ini";         // in userFolder
inline constexpr const char* SessionFileName = "session.ini";         // in userFolder
inline constexpr const char* GameExeName = "vantor.exe";              // in gameFolder
inline constexpr const char* LauncherExeName = "VantorLauncher.exe";  // the newest launcher, in gameFolder
inline constexpr const char* LauncherMarkerName = "launcher.txt";     // in gameFolder
inline constexpr const char* OldFilesListName = "update-old.txt";     // in gameFolder
// The folder of the launcher's own records, beside the per-user game folder.
inline constexpr const char* LauncherDataFolderName = "VantorLauncher";

// Every folder is written in the platform's form: on Windows with "\\" throughout, whatever
// separators "--dir" or the checkout root came with.
// Decides every path from the running executable and the "--dir" value (may be empty).
// Called once by start-up before anything touches the disk; may create the game folder.
LauncherPaths ResolveLauncherPaths(const std::string& dirOption);

// The same rules with the launcher folder and the checkout root given (ResolveLauncherPaths
// uses the running executable's folder and BuildSettings::CheckoutRoot). Leaves
// launcherExePath empty.
LauncherPaths ResolveLauncherPathsAt(const std::string& launcherFolder, const std::string& dirOption,
                                     const std::string& checkoutRoot);

// The running executable's folder, ending in a separator; "." and a separator when unknown.
std::string GetLauncherFolder();

// True when the checkout root exists and the launcher folder lies inside it, comparing with
// "/" for "\" and ASCII letters in one case. The one-argument form uses BuildSettings::CheckoutRoot.
bool IsDeveloperCheckout(const std::string& launcherFolder);
bool IsDeveloperCheckout(const std::string& launcherFolder, const std::string& checkoutRoot);

// The game folder for a launcher outside the checkout: the launcher folder when it holds
// "vantor.exe", else the per-user data folder's "Vantor" folder, else launcherFolder's.
// Creates the folder (errors ignored).
std::string FindGameFolder(const std::string& launcherFolder);

// The folder of the launcher's own records, kept per user and beside (not inside) the per-user
// game folder, so no release installed there writes to it: the per-user data folder's
// "VantorLauncher" folder, else launcherFolder's. Not created here; whatever
// writes there first creates it.
std::string LauncherDataFolderFor(const std::string& launcherFolder);

// Full path of the running executable; empty when it cannot be read.
std::string GetLauncherExePath();
