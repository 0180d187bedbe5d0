// The local files under every file fault: the account file, the session file at PLAY, the
// log-out and the launcher's replacement of itself each leave every file whole, old or new.
#include <algorithm>

#include <gtest/gtest.h>

#include "local/account_file.h"
#include "local/launcher_install.h"
#include "local/process_start.h"
#include "tests/support/fault_sweep.h"

namespace {

const AccountFile OldLogin{"localhost", "ann", "Ann", "ann#1", "old-token"};
const AccountFile NewLogin{"localhost", "bob", "Bob", "bob#2", "new-token"};

// Paths inside the sweep's folder: the user folder and the game folder side by side.
LauncherPaths PathsIn(const TempFolder& folder) {
    LauncherPaths paths;
    paths.userFolder = folder.path("user/");
    paths.gameFolder = folder.path("game/");
    return paths;
}

TEST(LocalFileFaults, AccountFileIsTheOldLoginOrTheNew) {
    SweepFileFaults({
        .name = "account file",
        .files = [](const TempFolder&) -> std::map<std::string, SweptFile> {
            return {{"user/account.ini", {FormatAccountFile(OldLogin), FormatAccountFile(NewLogin)}}};
        },
        .act = [](TempFolder& folder) { WriteAccountFile(PathsIn(folder).userFolder + AccountFileName, NewLogin); },
    });
}

TEST(LocalFileFaults, LogOutLeavesTheLoginOrNone) {
    SweepFileFaults({
        .name = "log-out",
        .files = [](const TempFolder&) -> std::map<std::string, SweptFile> {
            return {{"user/account.ini", {FormatAccountFile(OldLogin), FormatAccountFile(AccountFile{})}},
                    {"user/session.ini", {FormatAccountFile(OldLogin), std::nullopt}}};
        },
        .act =
            [](TempFolder& folder) {
                AccountFile account = OldLogin;
                bool dontRemember = false;
                LogOut(account, dontRemember, PathsIn(folder));
            },
    });
}

// PLAY writes the session file and starts the game; a start that fails leaves the file written.
// No game is installed, so nothing is started whatever the sweep arms (a real start would
// outlive the sweep's folder); the start still passes its fault point.
TEST(LocalFileFaults, SessionFileAtPlayIsTheOldSessionOrTheNew) {
    std::vector<std::string> rows = SweepFileFaults({
        .name = "session file",
        .files = [](const TempFolder&) -> std::map<std::string, SweptFile> {
            return {{"user/session.ini", {FormatAccountFile(OldLogin), FormatAccountFile(NewLogin)}}};
        },
        .act = [](TempFolder& folder) { StartGame(PathsIn(folder), NewLogin, false, false, [] {}); },
    });
    EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                           [](const std::string& row) { return row.find("| start game/vantor.exe |") != row.npos; }),
              rows.end());
}

TEST(LocalFileFaults, LauncherReplacementKeepsARunnableLauncher) {
    SweepFileFaults({
        .name = "launcher replacement",
        .files = [](const TempFolder& folder) -> std::map<std::string, SweptFile> {
            std::string listed = "earlier.old\r\n";
            return {{"launcher/VantorLauncher.exe", {"old launcher", "new launcher"}},
                    {"game/VantorLauncher.exe", {"new launcher", "new launcher"}},
                    {"game/update-old.txt", {listed, listed + folder.path("launcher/VantorLauncher.exe.old\r\n")}}};
        },
        .act =
            [](TempFolder& folder) {
                InstallLauncher(folder.path("launcher/VantorLauncher.exe"), folder.path("game/VantorLauncher.exe"),
                                folder.path("game/"));
            },
        .mayAlsoHold = [](const std::string& name) { return name == "launcher/VantorLauncher.exe.old"; },
    });
}

}  // namespace
