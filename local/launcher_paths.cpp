// Where the launcher's folders are: the folder rules applied once at start-up.
#include "local/launcher_paths.h"

#include <filesystem>
#include <system_error>

#include "build_settings.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {
bool EndsInSeparator(const std::string& path) { return !path.empty() && (path.back() == '/' || path.back() == '\\'); }

// Changes bytes one for one, so the result is as long as the path and indexes into it stay valid
// for the prefix test in IsDeveloperCheckout. Letters outside A to Z keep their case.
std::string NormalisedForComparison(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// `folder` followed by `name` and a separator, all in the platform's form.
std::string SubFolder(const std::string& folder, const std::string& name) {
    // An empty folder gains a separator too and would give a rooted path, so callers pass a folder
    // that is not empty.
    std::string path = WithNativeSeparators(folder);
    if (!EndsInSeparator(path)) path += NativeSeparator();
    return path + name + NativeSeparator();
}

bool IsFile(const std::string& path) {
    // With the error code overload, a path that cannot be queried counts as no file instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(NativePath(path), error);
}
}  // namespace

std::string GetLauncherExePath() { return RunningExecutablePath(); }

std::string GetLauncherFolder() {
    std::string folder = FolderPart(RunningExecutablePath());
    if (folder.empty()) return std::string(".") + NativeSeparator();
    return folder;
}

bool IsDeveloperCheckout(const std::string& launcherFolder, const std::string& checkoutRoot) {
    if (checkoutRoot.empty()) return false;
    std::error_code error;
    // A build carried to a machine without the checkout stops here and follows the ordinary folder
    // rules.
    if (!std::filesystem::is_directory(NativePath(checkoutRoot), error)) return false;
    // Trailing separators go so that the character at root.size() marks the boundary: "C:\Dev\"
    // becomes "c:/dev", and "C:\Dev\out\" has its "/" at index 6. A root of "/" alone keeps it,
    // hence the last test below.
    std::string root = NormalisedForComparison(checkoutRoot);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string folder = NormalisedForComparison(launcherFolder);
    if (folder.size() < root.size() || folder.compare(0, root.size(), root) != 0) return false;
    // Inside the root, not merely a sibling whose name starts the same ("Vantor2").
    return folder.size() == root.size() || folder[root.size()] == '/' || root.back() == '/';
}

bool IsDeveloperCheckout(const std::string& launcherFolder) {
    return IsDeveloperCheckout(launcherFolder, BuildSettings::CheckoutRoot);
}

std::string FindGameFolder(const std::string& launcherFolder) {
    // The name is appended directly, so launcherFolder must already end in a separator.
    if (IsFile(launcherFolder + GameExeName)) return WithNativeSeparators(launcherFolder);
    std::string dataFolder = PerUserDataFolder();
    std::string folder = SubFolder(dataFolder.empty() ? launcherFolder : dataFolder, "Vantor");
    std::error_code error;
    std::filesystem::create_directories(NativePath(folder), error);  // failures surface on first write
    return folder;
}

std::string LauncherDataFolderFor(const std::string& launcherFolder) {
    // Takes no account of "--dir" or the checkout, so the records stay put whichever game folder
    // is chosen.
    const std::string dataFolder = PerUserDataFolder();
    return SubFolder(dataFolder.empty() ? launcherFolder : dataFolder, LauncherDataFolderName);
}

LauncherPaths ResolveLauncherPathsAt(const std::string& launcherFolder, const std::string& dirOption,
                                     const std::string& checkoutRoot) {
    LauncherPaths paths;
    paths.launcherFolder = WithNativeSeparators(launcherFolder);
    // "--dir" outranks the checkout, and then the user folder moves under the given folder too.
    paths.isDeveloperBuild = dirOption.empty() && IsDeveloperCheckout(launcherFolder, checkoutRoot);
    if (!dirOption.empty())
        paths.gameFolder = WithNativeSeparators(dirOption);
    else if (paths.isDeveloperBuild)
        paths.gameFolder = paths.launcherFolder;
    else
        paths.gameFolder = FindGameFolder(paths.launcherFolder);
    // Must come before userFolder is built: "D:\Games" would otherwise yield "D:\Gamesuser\".
    if (!paths.gameFolder.empty() && !EndsInSeparator(paths.gameFolder)) paths.gameFolder += NativeSeparator();
    paths.userFolder =
        paths.isDeveloperBuild ? SubFolder(checkoutRoot, "user") : paths.gameFolder + "user" + NativeSeparator();
    paths.launcherDataFolder = LauncherDataFolderFor(paths.launcherFolder);
    return paths;
}

LauncherPaths ResolveLauncherPaths(const std::string& dirOption) {
    LauncherPaths paths = ResolveLauncherPathsAt(GetLauncherFolder(), dirOption, BuildSettings::CheckoutRoot);
    paths.launcherExePath = GetLauncherExePath();
    return paths;
}
