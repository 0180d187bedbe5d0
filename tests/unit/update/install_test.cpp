// The installation: staged files moved in, replaced files set aside as ".old" copies and listed
// in "update-old.txt" once every file is in place, and the retry budget on a stuck target.
#include <cmath>

#include <gtest/gtest.h>

#include "update/game_updater.h"
#include "update_test_support.h"

namespace {

// A clock that moves a microsecond every time it is read, as a real one does between attempts.
struct TickingClock final : Clock {
    double t = 50.0;
    double now() override { return t += 1e-6; }
};

struct InstallTest : ::testing::Test {
    TempFolder game;
    TickingClock clock;
    GameUpdater updater{clock};
    int sleeps = 0;
    std::function<void()> onSleep;

    void SetUp() override {
        updater.sleepMilliseconds = [this](int ms) {
            EXPECT_EQ(ms, 200);
            ++sleeps;
            clock.t += ms / 1000.0;
            if (onSleep) onSleep();
        };
    }

    // Stages the files and puts the run in state 4 with all of them in installQueue.
    void stage(const std::vector<ReleaseFile>& files) {
        prepareCheckedRun(updater, game.text(), files);
        for (size_t i = 0; i < files.size(); ++i) {
            writeFile(game.path / "update" / files[i].name, files[i].bytes);
            updater.installQueue.push_back(i);
        }
        updater.nextCheck = files.size();
        updater.state = UpdateState::ReadyToInstall;
    }

    std::string oldList() { return readFile(game.path / "update-old.txt"); }

    // Makes target impossible to move aside: its ".old" name is a folder that is not empty.
    void block(const std::string& name) {
        writeFile(game.path / (name + ".old") / "keep", "x");
    }
};

TEST_F(InstallTest, NewFileInNewSubfolderAndReplacedFileWithStaleOld) {
    writeFile(game.path / "vantor.exe", "old exe");
    writeFile(game.path / "vantor.exe.old", "stale copy from an earlier update");
    stage({{"maps/new/one.map", "map bytes"}, {"vantor.exe", "new exe"}});

    ASSERT_TRUE(updater.installStaged(10));
    EXPECT_EQ(updater.state, UpdateState::UpToDate);
    EXPECT_TRUE(updater.errorText.empty());
    EXPECT_TRUE(updater.installQueue.empty());
    EXPECT_EQ(readFile(game.path / "maps/new/one.map"), "map bytes");
    EXPECT_EQ(readFile(game.path / "vantor.exe"), "new exe");
    EXPECT_EQ(readFile(game.path / "vantor.exe.old"), "old exe");
    EXPECT_FALSE(std::filesystem::exists(game.path / "maps/new/one.map.old"));
    EXPECT_FALSE(std::filesystem::exists(game.path / "update"));
    std::string listed = oldList();
    EXPECT_NE(listed.find((game.path / "vantor.exe.old").string()), std::string::npos);
    EXPECT_EQ(listed.find("one.map"), std::string::npos);
    EXPECT_EQ(sleeps, 0);
}

TEST_F(InstallTest, BudgetZeroGivesUpAfterOneAttempt) {
    writeFile(game.path / "vantor.exe", "old exe");
    block("vantor.exe");
    stage({{"vantor.exe", "new exe"}});
    EXPECT_FALSE(updater.installStaged(0));
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(updater.state, UpdateState::Failed);
    EXPECT_EQ(updater.errorText, "Couldn't replace vantor.exe: close Vantor and try again");
    EXPECT_EQ(readFile(game.path / "vantor.exe"), "old exe");
    EXPECT_TRUE(std::filesystem::exists(game.path / "update" / "vantor.exe"));
}

TEST_F(InstallTest, NegativeBudgetCountsAsZero) {
    writeFile(game.path / "a", "old");
    block("a");
    stage({{"a", "new"}});
    EXPECT_FALSE(updater.installStaged(-5));
    EXPECT_EQ(sleeps, 0);
    updater.state = UpdateState::ReadyToInstall;
    EXPECT_FALSE(updater.installStaged(std::nan("")));
    EXPECT_EQ(sleeps, 0);
}

TEST_F(InstallTest, RetriesEvery200msUntilTheBudgetIsSpent) {
    writeFile(game.path / "a", "old");
    block("a");
    stage({{"a", "new"}});
    EXPECT_FALSE(updater.installStaged(1.0));
    EXPECT_GE(sleeps, 5);
    EXPECT_LE(sleeps, 6);
}

TEST_F(InstallTest, ATargetReleasedWithinTheBudgetIsInstalled) {
    writeFile(game.path / "a", "old");
    block("a");
    stage({{"a", "new"}});
    onSleep = [&] { if (sleeps == 3) std::filesystem::remove_all(game.path / "a.old"); };
    EXPECT_TRUE(updater.installStaged(10));
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(readFile(game.path / "a"), "new");
    EXPECT_EQ(readFile(game.path / "a.old"), "old");
}

TEST_F(InstallTest, OldListIsWrittenOnlyWhenEveryFileSucceeded) {
    writeFile(game.path / "first", "old first");
    writeFile(game.path / "second", "old second");
    block("second");
    stage({{"first", "new first"}, {"second", "new second"}});
    EXPECT_FALSE(updater.installStaged(0));
    EXPECT_EQ(updater.errorText, "Couldn't replace second: close Vantor and try again");
    EXPECT_EQ(readFile(game.path / "first"), "new first");       // Earlier files are in place
    EXPECT_EQ(readFile(game.path / "first.old"), "old first");   // Set aside, unlisted
    EXPECT_FALSE(std::filesystem::exists(game.path / "update-old.txt"));
    EXPECT_TRUE(std::filesystem::exists(game.path / "update" / "second"));  // Staging kept
}

TEST_F(InstallTest, MissingStagedFileFailsOnceTheBudgetPasses) {
    stage({{"a", "new"}});
    std::filesystem::remove(game.path / "update" / "a");
    EXPECT_FALSE(updater.installStaged(0.5));
    EXPECT_EQ(updater.errorText, "Couldn't replace a: close Vantor and try again");
    EXPECT_GE(sleeps, 2);
}

TEST_F(InstallTest, WithoutAFolderNothingOnDiskIsTouched) {
    // The working directory's own "update" folder must survive an updater that has no folder.
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(game.path);
    writeFile(game.path / "update" / "keep.txt", "not the updater's");
    updater.folder.clear();
    updater.state = UpdateState::ReadyToInstall;
    EXPECT_TRUE(updater.installStaged(0));
    EXPECT_EQ(updater.state, UpdateState::UpToDate);
    updater.list.entries = {{"keep.txt", 1, 0}};
    updater.installQueue = {0};
    updater.state = UpdateState::ReadyToInstall;
    EXPECT_FALSE(updater.installStaged(0));
    EXPECT_EQ(updater.errorText, "Couldn't replace keep.txt: close Vantor and try again");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(readFile(game.path / "update" / "keep.txt"), "not the updater's");
}

TEST_F(InstallTest, ANameListedTwiceIsInstalledOnce) {
    writeFile(game.path / "a", "old");
    stage({{"a", "new"}, {"a", "new"}, {"./a", "new"}, {"d//b", "b"}, {"d\\b", "b"}});
    EXPECT_TRUE(updater.installStaged(0));
    EXPECT_EQ(readFile(game.path / "a"), "new");
    EXPECT_EQ(readFile(game.path / "a.old"), "old");
    EXPECT_EQ(readFile(game.path / "d" / "b"), "b");
}

TEST_F(InstallTest, LinksInPlaceOfTargetsAreMovedNotWrittenThrough) {
    TempFolder elsewhere;
    writeFile(elsewhere.path / "precious.txt", "not the game's");
    std::filesystem::create_symlink(elsewhere.path / "precious.txt", game.path / "linked");
    std::filesystem::create_symlink(elsewhere.path / "nothing-yet.txt", game.path / "dangling");
    stage({{"linked", "new linked"}, {"dangling", "new dangling"}});
    ASSERT_TRUE(updater.installStaged(0));
    EXPECT_EQ(readFile(elsewhere.path / "precious.txt"), "not the game's");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path / "nothing-yet.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(game.path / "linked"));
    EXPECT_EQ(readFile(game.path / "linked"), "new linked");
    EXPECT_EQ(readFile(game.path / "dangling"), "new dangling");
    EXPECT_TRUE(std::filesystem::is_symlink(game.path / "linked.old"));  // The link, set aside
}

TEST_F(InstallTest, OnlyValidInReadyToInstall) {
    stage({{"a", "new"}});
    updater.state = UpdateState::Downloading;
    EXPECT_FALSE(updater.installStaged(1));
    EXPECT_EQ(updater.state, UpdateState::Downloading);
    EXPECT_FALSE(std::filesystem::exists(game.path / "a"));
}

}  // namespace
