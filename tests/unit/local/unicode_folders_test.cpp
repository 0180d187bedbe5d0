// A player whose user name no ANSI code page can spell: the per-user game folder, the account
// file and the launcher's replacement all work under such a %LOCALAPPDATA%, and under the names
// the system itself keeps (checked through the standard library's conversion, Utf8Path).
#include <gtest/gtest.h>

#include "local/account_file.h"
#include "local/launcher_install.h"
#include "local/launcher_paths.h"
#include "platform/files.h"
#include "tests/unit/platform/platform_support.h"

namespace fs = std::filesystem;

namespace {
TEST(UnicodeFolders, TheLaunchersFilesLiveUnderAnyUserName) {
    TempFolder temp;
    const char sep = NativeSeparator();
    // "Spiele Łukasz", "山田" and an emoji, in UTF-8.
    const std::string localAppData =
        temp.folder() + "Spiele \xC5\x81ukasz" + sep + "\xE5\xB1\xB1\xE7\x94\xB0" + sep + "\xF0\x9F\x8E\xAE";
    const std::string launcherFolder = temp.folder() + "\xE5\xB1\xB1\xE7\x94\xB0 launcher" + sep;
    fs::create_directories(Utf8Path(launcherFolder));
    ScopedEnvironment env({{std::string("LOCALAPPDATA"), localAppData.c_str()}});

    const LauncherPaths paths = ResolveLauncherPathsAt(launcherFolder, "", "");
    EXPECT_EQ(paths.gameFolder.rfind(localAppData, 0), 0u) << paths.gameFolder;
    EXPECT_TRUE(fs::is_directory(Utf8Path(paths.gameFolder))) << paths.gameFolder;

    AccountFile account;
    account.server = "127.0.0.1:27777";
    account.username = "lukasz";
    account.token = "t0ken";
    ASSERT_TRUE(WriteAccountFile(paths.userFolder + AccountFileName, account));
    EXPECT_TRUE(fs::is_regular_file(Utf8Path(paths.userFolder + AccountFileName)));
    const AccountFile back = ReadAccountFile(paths.userFolder + AccountFileName);
    EXPECT_EQ(back.username, "lukasz");
    EXPECT_EQ(back.token, "t0ken");

    // The launcher in its own non-ASCII folder replaced by the game folder's newest one.
    const std::string running = launcherFolder + LauncherExeName;
    WriteBytes(Utf8Path(running), "old launcher");
    WriteBytes(Utf8Path(paths.gameFolder + LauncherExeName), "new launcher");
    EXPECT_EQ(InstallLauncher(running, paths.gameFolder + LauncherExeName, paths.gameFolder), "");
    EXPECT_EQ(ReadBytes(Utf8Path(running)), "new launcher");
    EXPECT_EQ(ReadBytes(Utf8Path(running + ".old")), "old launcher");
    EXPECT_EQ(ReadBytes(Utf8Path(paths.gameFolder + OldFilesListName)), running + ".old\r\n");
}
}  // namespace
