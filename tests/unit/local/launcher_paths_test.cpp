// The folder rules: game folder beside the game, in the per-user folder, from "--dir", or in the
// developer checkout.
#include "local/launcher_paths.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/platform_support.h"

namespace fs = std::filesystem;

namespace {
// Clears the variables the per-user folder is taken from, for one test.
struct CleanEnvironment : ScopedEnvironment {
    // All three go together because the lookup falls back from one to the next: a value left over
    // from the machine running the test would decide the folder in place of the case's own.
    CleanEnvironment()
        : ScopedEnvironment({{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}}) {}
};

// A root that is not on disk can never count as a checkout, so tests passing it get the rules for
// an ordinary installation.
const std::string NoCheckout = "/nonexistent/checkout/root";

// A path of the tables below, written with "/", in the form the launcher must give it: with
// the system's separator throughout (on Windows "\\", never a "/" among them).
std::string InSystemForm(std::string path) {
    // Where the preferred separator is already "/", this changes nothing. Backslashes in the input
    // are left alone on every system. The cast is there because the separator is a wide character
    // on Windows.
    for (char& c : path)
        if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
    return path;
}

TEST(FindGameFolder, AGameBesideTheLauncherWins) {
    CleanEnvironment env;
    TempFolder temp;
    // The per-user folder is offered but must lose. Its absence at the end shows that the search
    // stopped beside the launcher, before creating anything.
    SetEnvironmentValue("LOCALAPPDATA", temp.path("appdata").c_str());
    WriteBytes(temp.path("launcher/vantor.exe"), "game");
    EXPECT_EQ(FindGameFolder(temp.path("launcher/")), InSystemForm(temp.path("launcher/")));
    EXPECT_FALSE(fs::exists(temp.path("appdata")));
}

TEST(FindGameFolder, UsesThePerUserFolderAndCreatesIt) {
    struct Case {
        // In these three, nullptr leaves the variable cleared, "" sets it to an empty value, and
        // other text names a folder below the temporary one.
        const char* localAppData;
        const char* xdgDataHome;
        const char* home;
        const char* expected;  // below the temporary folder; "L" stands for the launcher folder
    };
    // The order is LOCALAPPDATA, XDG_DATA_HOME, HOME with ".local/share" added, then the
    // launcher's own folder. An empty value is passed over like a missing one: with LOCALAPPDATA
    // "" and XDG_DATA_HOME "xdg" the result is "xdg/Vantor/".
    const Case cases[] = {
        {"appdata", "xdg", "home", "appdata/Vantor/"},
#ifndef _WIN32  // Windows names only LOCALAPPDATA
        {"", "xdg", "home", "xdg/Vantor/"},
        {nullptr, nullptr, "home", "home/.local/share/Vantor/"},
#endif
        {nullptr, nullptr, nullptr, "L/Vantor/"},
    };
    for (const Case& c : cases) {
        CleanEnvironment env;
        TempFolder temp;
        auto set = [&](const char* name, const char* value) {
            if (value == nullptr) return;
            // An empty value has to stay empty; joined to the temporary folder it would become a
            // usable path, and the fallback would go untested.
            SetEnvironmentValue(name, *value ? temp.path(value).c_str() : "");
        };
        set("LOCALAPPDATA", c.localAppData);
        set("XDG_DATA_HOME", c.xdgDataHome);
        set("HOME", c.home);
        std::string launcher = temp.path("L/");
        // The launcher folder exists but holds no game, so the rule for a game beside the launcher
        // does not apply.
        fs::create_directories(launcher);
        std::string expected = InSystemForm(temp.path(c.expected));
        EXPECT_EQ(FindGameFolder(launcher), expected);
        // The test itself made only "L/", so the lookup must have created this folder.
        EXPECT_TRUE(fs::is_directory(expected)) << expected;
    }
}

TEST(ResolveLauncherPaths, DirOptionGetsASeparatorAndIsNeitherCheckedNorCreated) {
    struct Case {
        const char* dir;
        const char* game;  // "/" stands for the system's separator
    };
    // A separator is added only when the end lacks one. A final backslash counts as one on every
    // system, so "C:\\Games\\Vantor\\" gains no "/" elsewhere either. A relative folder stays
    // relative.
    const Case cases[] = {
        {"/games/vantor", "/games/vantor/"},
        {"/games/vantor/", "/games/vantor/"},
        {"C:\\Games\\Vantor\\", "C:\\Games\\Vantor\\"},
#ifdef _WIN32  // a "/" is a separator there, and the launcher writes it as Windows does
        {"C:/Games/Vantor", "C:\\Games\\Vantor\\"},
        {"C:\\Games/Vantor/", "C:\\Games\\Vantor\\"},
#endif
        {"relative", "relative/"},
    };
    for (const Case& c : cases) {
        LauncherPaths paths = ResolveLauncherPathsAt("/opt/launcher/", c.dir, NoCheckout);
        EXPECT_EQ(paths.gameFolder, InSystemForm(c.game));
        EXPECT_EQ(paths.userFolder, InSystemForm(std::string(c.game) + "user/"));
        EXPECT_FALSE(paths.isDeveloperBuild);
        EXPECT_EQ(paths.launcherFolder, InSystemForm("/opt/launcher/"));
    }
    EXPECT_FALSE(fs::exists("/games/vantor"));
}

TEST(ResolveLauncherPaths, PerUserGameFolderHoldsTheUserFolder) {
    CleanEnvironment env;
    TempFolder temp;
    SetEnvironmentValue("LOCALAPPDATA", temp.path("appdata").c_str());
    // An empty folder argument means that no "--dir" was given, which starts the per-user lookup.
    LauncherPaths paths = ResolveLauncherPathsAt(temp.path("launcher/"), "", NoCheckout);
    EXPECT_EQ(paths.gameFolder, InSystemForm(temp.path("appdata/Vantor/")));
    EXPECT_EQ(paths.userFolder, InSystemForm(temp.path("appdata/Vantor/user/")));
    // This variant is handed a launcher folder and not a program, so it has no executable to
    // report.
    EXPECT_TRUE(paths.launcherExePath.empty());
}

TEST(ResolveLauncherPaths, TheLauncherDataFolderIsPerUserWhateverTheGameFolder) {
    struct Case {
        // When false, all three variables stay cleared and the data folder falls back to the
        // launcher's folder.
        bool localAppData;
        const char* dir;
        const char* expected;  // below the temporary folder
    };
    const Case cases[] = {
        {true, "", "appdata/VantorLauncher/"},
        {true, "elsewhere/game", "appdata/VantorLauncher/"},
        {false, "", "launcher/VantorLauncher/"},
    };
    for (const Case& c : cases) {
        CleanEnvironment env;
        TempFolder temp;
        if (c.localAppData) SetEnvironmentValue("LOCALAPPDATA", temp.path("appdata").c_str());
        const std::string dir = *c.dir ? temp.path(c.dir) : "";
        LauncherPaths paths = ResolveLauncherPathsAt(temp.path("launcher/"), dir, NoCheckout);
        EXPECT_EQ(paths.launcherDataFolder, InSystemForm(temp.path(c.expected)));
        // Searching backwards from position 0 can match only at the start, so this is a "does not
        // begin with" check. The separator ending the game folder matters: "appdata/Vantor" is a
        // prefix of "appdata/VantorLauncher/", but "appdata/Vantor/" is not.
        EXPECT_NE(paths.launcherDataFolder.rfind(paths.gameFolder, 0), 0u) << "outside the game folder";
        EXPECT_FALSE(fs::exists(paths.launcherDataFolder)) << "made only when something is recorded";
    }
}

TEST(IsDeveloperCheckout, MatchesInsideTheRootWhateverTheSeparatorsAndCase) {
    TempFolder temp;
    fs::create_directories(temp.root / "a" / "Vantor" / "Vantor");
    const std::string root = temp.root.string() + "/a/Vantor/Vantor";
    std::string shouted = root;
    // Upper case and backslashes together give a spelling that differs from the root nearly
    // everywhere. The inner cast is needed because toupper is undefined for negative char values.
    for (char& c : shouted) c = (c == '/') ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(IsDeveloperCheckout(shouted + "\\build\\bin\\", root));
    EXPECT_TRUE(IsDeveloperCheckout(root + "/", root));
    EXPECT_TRUE(IsDeveloperCheckout(root + "/build/bin/", root + "/"));
    // "Vantor2" begins with the text "Vantor", so a plain prefix comparison without a folder
    // boundary would accept it.
    EXPECT_FALSE(IsDeveloperCheckout(root + "2/bin/", root));  // a sibling, not inside
    EXPECT_FALSE(IsDeveloperCheckout(temp.folder(), root));
    EXPECT_FALSE(IsDeveloperCheckout(root + "/build/", root + "/missing"));  // the root must exist
}

TEST(ResolveLauncherPaths, DeveloperBuildKeepsTheGameInItsOwnFolder) {
    CleanEnvironment env;
    TempFolder temp;
    fs::create_directories(temp.root / "Vantor");
    const std::string root = temp.root.string() + "/Vantor";
    std::string launcher = root + "\\BUILD\\bin\\";
    // Only the part copied from the root can still hold "/"; the tail was written with
    // backslashes. The launcher path thus differs from the root in its separators, yet must still
    // be recognised as inside it.
    for (std::size_t i = 0; i < root.size(); ++i)
        if (launcher[i] == '/') launcher[i] = '\\';
    LauncherPaths paths = ResolveLauncherPathsAt(launcher, "", root);
    EXPECT_TRUE(paths.isDeveloperBuild);
    EXPECT_EQ(paths.gameFolder, InSystemForm(launcher));
    // In a developer build the user folder lies below the checkout root, not below the game folder
    // as in the other cases.
    EXPECT_EQ(paths.userFolder, InSystemForm(root + "/user/"));

    // An explicit folder overrides the checkout: the same launcher and root now give the ordinary
    // layout, with "user/" inside the chosen folder.
    LauncherPaths withDir = ResolveLauncherPathsAt(launcher, temp.path("elsewhere"), root);
    EXPECT_FALSE(withDir.isDeveloperBuild);
    EXPECT_EQ(withDir.gameFolder, InSystemForm(temp.path("elsewhere/")));
    EXPECT_EQ(withDir.userFolder, InSystemForm(temp.path("elsewhere/user/")));
}

TEST(ResolveLauncherPaths, TheRunningLauncherIsThisProgram) {
    CleanEnvironment env;
    TempFolder temp;
    LauncherPaths paths = ResolveLauncherPaths(temp.folder());
    // The comparison is by file identity, since two spellings of a path can name the same file.
    // Both must exist for it to succeed.
    EXPECT_TRUE(fs::equivalent(paths.launcherExePath, std::string(VANTOR_BIN_DIR) + "/local_test" + VANTOR_EXE_SUFFIX))
        << paths.launcherExePath;
    // Plain concatenation works only because the launcher folder keeps its final separator.
    EXPECT_EQ(paths.launcherFolder + fs::path(paths.launcherExePath).filename().string(), paths.launcherExePath);
    EXPECT_EQ(GetLauncherFolder(), paths.launcherFolder);
    EXPECT_EQ(paths.gameFolder, temp.folder());
}
}  // namespace
