// The launcher marker and putting a new launcher executable in place of the running one.
#include "local/launcher_install.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/platform_support.h"

namespace fs = std::filesystem;

namespace {
// Covers how a launcher finds and installs its replacement. IsNewerLauncherAvailable compares the
// first line of launcher.txt in the game folder with the running program's LauncherBuildId.
// InstallLauncher then moves the running file aside as ".old", puts a copy of the new one in its
// place and adds the old path to update-old.txt. It returns an empty string on success, or when
// both paths are already the same file, and otherwise a message for the user.
TEST(ReadFirstLine, TakesTheFirstLineWithoutTrailingCrAndSpaces) {
    const std::string id = LauncherBuildId;
    // Trailing CRs and spaces are cut in any mixture, but leading spaces stay. An empty first line
    // gives an empty result, and the second line isn't used instead.
    const std::pair<std::string, std::string> cases[] = {
        {id + "\r\nsecond\r\n", id},
        {id + "   \r\r\n", id},
        {id + " \r \r", id},
        {"  padded front\n", "  padded front"},
        {"\nsecond line\n", ""},
        {"no line end", "no line end"},
        {"", ""},
    };
    TempFolder temp;
    for (const auto& [content, line] : cases) {
        WriteBytes(temp.path("launcher.txt"), content);
        EXPECT_EQ(ReadFirstLine(temp.path("launcher.txt")), line);
    }
    EXPECT_EQ(ReadFirstLine(temp.path("missing.txt")), "");
}

// Ids are tested for difference and not for order, so a lower one also counts. An empty or missing
// marker must not count, or a damaged game folder would offer an update.
TEST(IsNewerLauncherAvailable, OnlyAnotherNonEmptyIdCounts) {
    const std::string id = LauncherBuildId;
    const std::pair<std::string, bool> cases[] = {
        {id + "\r\n", false},
        {id + "  \r\n", false},
        {"\r\n0003aaaaaaaa\r\n", false},  // the id must be on the first line
        {"", false},
        {"0003aaaaaaaa\r\n", true},
        {"0001aaaaaaaa\n", true},  // an older id is a difference too
        {"0002BBF29E6C\n", true},  // exact bytes
    };
    TempFolder temp;
    EXPECT_FALSE(IsNewerLauncherAvailable(temp.folder()));  // no marker at all
    for (auto [content, newer] : cases) {
        WriteBytes(temp.path("launcher.txt"), content);
        EXPECT_EQ(IsNewerLauncherAvailable(temp.folder()), newer) << content;
    }
}

struct InstallFixture : ::testing::Test {
    TempFolder temp;
    std::string running;  // the running launcher, outside the game folder
    std::string game;     // the game folder, holding the newest launcher
    std::string newest;
    void SetUp() override {
        running = temp.path("Downloads/VantorLauncher.exe");
        game = temp.path("game/");
        newest = game + "VantorLauncher.exe";
        WriteBytes(running, "old launcher");
        WriteBytes(newest, "new launcher");
    }
};

TEST_F(InstallFixture, ReplacesTheRunningFileAndListsTheOldCopy) {
    // An existing list is appended to, so paths noted by earlier updates aren't lost.
    WriteBytes(game + "update-old.txt", "/earlier/file.old\r\n");
    EXPECT_EQ(InstallLauncher(running, newest, game), "");
    EXPECT_EQ(ReadBytes(running), "new launcher");
    EXPECT_EQ(ReadBytes(running + ".old"), "old launcher");
    EXPECT_EQ(ReadBytes(newest), "new launcher");
    EXPECT_EQ(ReadBytes(game + "update-old.txt"), "/earlier/file.old\r\n" + running + ".old\r\n");
}

TEST_F(InstallFixture, AStaleOldCopyIsDeletedFirst) {
    WriteBytes(running + ".old", "stale");
    EXPECT_EQ(InstallLauncher(running, newest, game), "");
    EXPECT_EQ(ReadBytes(running + ".old"), "old launcher");
    EXPECT_EQ(ReadBytes(running), "new launcher");
    EXPECT_EQ(ReadBytes(game + "update-old.txt"), running + ".old\r\n");  // created when missing
}

TEST_F(InstallFixture, FromTheGameFolderItselfNothingIsTouched) {
    const auto modified = fs::last_write_time(newest);
    // The same file however it is written.
    EXPECT_EQ(InstallLauncher(game + "./VantorLauncher.exe", newest, game), "");
    EXPECT_EQ(InstallLauncher(temp.path("game//../game/VantorLauncher.exe"), newest, game), "");
    // A hard link shares no part of its name with the target, so this passes when the files
    // themselves are compared, not their paths. Moving the running file aside here would take away
    // the very file to copy from.
    fs::create_hard_link(newest, temp.path("hard-link.exe"));
    EXPECT_EQ(InstallLauncher(temp.path("hard-link.exe"), newest, game), "");
    EXPECT_EQ(ReadBytes(newest), "new launcher");
    EXPECT_EQ(fs::last_write_time(newest), modified);
    EXPECT_FALSE(fs::exists(newest + ".old"));
    EXPECT_FALSE(fs::exists(game + "update-old.txt"));
}

TEST_F(InstallFixture, AMissingNewExecutablePutsTheRunningFileBack) {
    // The running file has already been moved when the copy fails, so it must be moved back and
    // not listed as old. The message says "write" here and "replace" when the move itself fails.
    fs::remove(newest);
    EXPECT_EQ(InstallLauncher(running, newest, game), "Couldn't write " + running + " (" + FileNotFoundText() + ")");
    EXPECT_EQ(ReadBytes(running), "old launcher");
    EXPECT_FALSE(fs::exists(running + ".old"));
    EXPECT_FALSE(fs::exists(game + "update-old.txt"));
}

TEST_F(InstallFixture, FailuresBeforeTheMoveChangeNothing) {
    EXPECT_EQ(InstallLauncher("", newest, game), "Couldn't tell where this launcher is");
    const std::string gone = temp.path("Downloads/Gone.exe");
    EXPECT_EQ(InstallLauncher(gone, newest, game), "Couldn't replace " + gone + " (" + FileNotFoundText() + ")");
    EXPECT_EQ(ReadBytes(newest), "new launcher");
    EXPECT_FALSE(fs::exists(game + "update-old.txt"));
}

TEST(SystemErrorText, IsTheStandardLibrarysText) {
    EXPECT_EQ(SystemErrorText(2), std::system_category().message(2));
    EXPECT_FALSE(SystemErrorText(2).empty());
    // The text goes inside parentheses in the install messages, so it must not end in a line
    // break.
    EXPECT_NE(SystemErrorText(2).back(), '\n');
}
}  // namespace
