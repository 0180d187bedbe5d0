// The installation: staged files moved in, replaced files set aside as ".old" copies and listed
// in "update-old.txt" once every file is in place, and the retry budget on a stuck target.
#include <cmath>

#include <gtest/gtest.h>

#include "update/game_updater.h"
#include "update_test_support.h"

namespace {

// A clock that moves a microsecond every time it is read, as a real one does between attempts.
struct TickingClock final : Clock {
    // Public, so that the fixture's sleep can move the time forward. Since each reading is later
    // than the one before, a budget of 0 is already exceeded when the time is read a second time.
    double t = 50.0;
    double now() override { return t += 1e-6; }
};

struct InstallTest : ::testing::Test {
    TempFolder game;
    TickingClock clock;
    GameUpdater updater{clock};
    ScriptedRun run;  // The source the run talks to
    int sleeps = 0;
    // Run inside each sleep once it has been counted; a test uses it to change the disk between
    // two attempts.
    std::function<void()> onSleep;

    void SetUp() override {
        updater.sleepMilliseconds = [this](int ms) {
            EXPECT_EQ(ms, 200);
            ++sleeps;
            // The budget is measured on this clock, so without the advance of 0.2 s a blocked
            // target would be retried for a very long time.
            clock.t += ms / 1000.0;
            if (onSleep) onSleep();
        };
    }

    // Stages the files and runs the check over them: state 4 with all of them in installQueue.
    void stage(const std::vector<ReleaseFile>& files) {
        for (const ReleaseFile& file : files) WriteBytes(game.root / "update" / file.name, file.bytes);
        checkStaged(files);
        ASSERT_EQ(updater.plan().installQueue.size(), files.size());
    }
    // Runs the check over files as the folder holds them; state 4 when every file is staged.
    void checkStaged(const std::vector<ReleaseFile>& files) {
        run.startChecked(updater, game.folder(), files);
        for (int steps = 0; updater.state() == UpdateState::Checking && steps < 1000; ++steps) updater.step();
    }

    std::string oldList() { return ReadBytes(game.root / "update-old.txt"); }

    // Makes target impossible to move aside: its ".old" name is a folder that is not empty.
    void block(const std::string& name) { WriteBytes(game.root / (name + ".old") / "keep", "x"); }
};

TEST_F(InstallTest, NewFileInNewSubfolderAndReplacedFileWithStaleOld) {
    WriteBytes(game.root / "vantor.exe", "old exe");
    WriteBytes(game.root / "vantor.exe.old", "stale copy from an earlier update");
    stage({{"maps/new/one.map", "map bytes"}, {"vantor.exe", "new exe"}});

    ASSERT_TRUE(updater.installStaged(10));
    EXPECT_EQ(updater.state(), UpdateState::UpToDate);
    EXPECT_TRUE(updater.errorText().empty());
    EXPECT_TRUE(updater.plan().installQueue.empty());
    EXPECT_EQ(ReadBytes(game.root / "maps/new/one.map"), "map bytes");
    EXPECT_EQ(ReadBytes(game.root / "vantor.exe"), "new exe");
    EXPECT_EQ(ReadBytes(game.root / "vantor.exe.old"), "old exe");
    EXPECT_FALSE(std::filesystem::exists(game.root / "maps/new/one.map.old"));
    EXPECT_FALSE(std::filesystem::exists(game.root / "update"));
    std::string listed = oldList();
    EXPECT_NE(listed.find((game.root / "vantor.exe.old").string()), std::string::npos);
    EXPECT_EQ(listed.find("one.map"), std::string::npos);
    EXPECT_EQ(sleeps, 0);
}

TEST_F(InstallTest, BudgetZeroGivesUpAfterOneAttempt) {
    WriteBytes(game.root / "vantor.exe", "old exe");
    block("vantor.exe");
    stage({{"vantor.exe", "new exe"}});
    EXPECT_FALSE(updater.installStaged(0));
    // An attempt comes before any waiting, so a budget of 0 still tries once but never sleeps.
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(), "Couldn't replace vantor.exe: close Vantor and try again");
    // A failed attempt must leave a playable game: the old file is still under its own name, and
    // the staged one is kept for another try.
    EXPECT_EQ(ReadBytes(game.root / "vantor.exe"), "old exe");
    EXPECT_TRUE(std::filesystem::exists(game.root / "update" / "vantor.exe"));
}

TEST_F(InstallTest, NegativeBudgetCountsAsZero) {
    WriteBytes(game.root / "a", "old");
    block("a");
    stage({{"a", "new"}});
    EXPECT_FALSE(updater.installStaged(-5));
    EXPECT_EQ(sleeps, 0);
    stage({{"a", "new"}});
    EXPECT_FALSE(updater.installStaged(std::nan("")));
    EXPECT_EQ(sleeps, 0);
}

TEST_F(InstallTest, RetriesEvery200msUntilTheBudgetIsSpent) {
    WriteBytes(game.root / "a", "old");
    block("a");
    stage({{"a", "new"}});
    EXPECT_FALSE(updater.installStaged(1.0));
    // Five sleeps of 0.2 s use up the 1.0 s. The range allows a sixth, because the comparison at
    // the very end of the budget may fall either way.
    EXPECT_GE(sleeps, 5);
    EXPECT_LE(sleeps, 6);
}

TEST_F(InstallTest, ATargetReleasedWithinTheBudgetIsInstalled) {
    WriteBytes(game.root / "a", "old");
    block("a");
    stage({{"a", "new"}});
    onSleep = [&] {
        // The blocking folder goes away during the third sleep, so the fourth attempt succeeds
        // after 0.6 s of the 10 and no further sleep follows.
        if (sleeps == 3) std::filesystem::remove_all(game.root / "a.old");
    };
    EXPECT_TRUE(updater.installStaged(10));
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(ReadBytes(game.root / "a"), "new");
    EXPECT_EQ(ReadBytes(game.root / "a.old"), "old");
}

TEST_F(InstallTest, OldListIsWrittenOnlyWhenEveryFileSucceeded) {
    WriteBytes(game.root / "first", "old first");
    WriteBytes(game.root / "second", "old second");
    block("second");
    // The files are installed in queue order, so "first" is already in place when "second" fails,
    // and it is not rolled back.
    stage({{"first", "new first"}, {"second", "new second"}});
    EXPECT_FALSE(updater.installStaged(0));
    EXPECT_EQ(updater.errorText(), "Couldn't replace second: close Vantor and try again");
    EXPECT_EQ(ReadBytes(game.root / "first"), "new first");      // Earlier files are in place
    EXPECT_EQ(ReadBytes(game.root / "first.old"), "old first");  // Set aside, unlisted
    EXPECT_FALSE(std::filesystem::exists(game.root / "update-old.txt"));
    EXPECT_TRUE(std::filesystem::exists(game.root / "update" / "second"));  // Staging kept
}

TEST_F(InstallTest, MissingStagedFileFailsOnceTheBudgetPasses) {
    stage({{"a", "new"}});
    std::filesystem::remove(game.root / "update" / "a");
    // A missing source is retried just like a blocked target: sleeps at 0.2 s and 0.4 s still fit
    // in 0.5 s, hence at least two.
    EXPECT_FALSE(updater.installStaged(0.5));
    EXPECT_EQ(updater.errorText(), "Couldn't replace a: close Vantor and try again");
    EXPECT_GE(sleeps, 2);
}

// A target moved aside whose staged copy then cannot take its place (here: the staged copy is
// gone, so the move and the copy both fail) gets its old copy back: the game keeps the file.
TEST_F(InstallTest, AFileThatCannotBePutInPlaceKeepsItsOldCopy) {
    WriteBytes(game.root / "first", "old first");
    WriteBytes(game.root / "second", "old second");
    stage({{"first", "new first"}, {"second", "new second"}});
    std::filesystem::remove(game.root / "update" / "second");
    EXPECT_FALSE(updater.installStaged(0.5));
    EXPECT_GE(sleeps, 2);
    EXPECT_EQ(updater.errorText(), "Couldn't replace second: close Vantor and try again");
    EXPECT_EQ(ReadBytes(game.root / "first"), "new first");
    EXPECT_EQ(ReadBytes(game.root / "second"), "old second");
    EXPECT_FALSE(std::filesystem::exists(game.root / "second.old"));
}

TEST_F(InstallTest, ARetryAfterTheOldCopyWentBackListsItOnce) {
    WriteBytes(game.root / "a", "old");
    stage({{"a", "new"}});
    std::filesystem::rename(game.root / "update" / "a", game.root / "held");
    onSleep = [&] {
        EXPECT_EQ(ReadBytes(game.root / "a"), "old");  // Whole between attempts
        if (sleeps == 2) std::filesystem::rename(game.root / "held", game.root / "update" / "a");
    };
    EXPECT_TRUE(updater.installStaged(10));
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(ReadBytes(game.root / "a"), "new");
    EXPECT_EQ(ReadBytes(game.root / "a.old"), "old");
    EXPECT_EQ(oldList(), (game.root / "a.old").string() + "\r\n");
}

TEST_F(InstallTest, WithoutAFolderNothingOnDiskIsTouched) {
    // The working directory's own "update" folder must survive an updater that has no folder.
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(game.root);
    WriteBytes(game.root / "update" / "keep.txt", "not the updater's");
    // A staged copy of the working directory's that verifies: the run without a folder is
    // ready to install it, and still must not.
    WriteBytes(game.root / "update" / "new.txt", "new");
    run.startChecked(updater, "", {{"new.txt", "new"}});
    for (int steps = 0; updater.state() == UpdateState::Checking && steps < 10; ++steps) updater.step();
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_FALSE(updater.installStaged(0));
    EXPECT_EQ(updater.errorText(), "Couldn't replace new.txt: close Vantor and try again");
    EXPECT_EQ(ReadBytes(game.root / "update" / "new.txt"), "new");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ReadBytes(game.root / "update" / "keep.txt"), "not the updater's");
}

TEST_F(InstallTest, ANameListedTwiceIsInstalledOnce) {
    WriteBytes(game.root / "a", "old");
    // Five entries, but only two targets: "./a" is "a", and "d//b" and "d\b" are the same path.
    // The first move takes the staged file away, so a second one for the same target would find
    // nothing and fail.
    stage({{"a", "new"}, {"a", "new"}, {"./a", "new"}, {"d//b", "b"}, {"d\\b", "b"}});
    EXPECT_TRUE(updater.installStaged(0));
    EXPECT_EQ(ReadBytes(game.root / "a"), "new");
    // Had "a" been handled twice, its ".old" copy could now hold the new bytes and the old version
    // would be lost.
    EXPECT_EQ(ReadBytes(game.root / "a.old"), "old");
    EXPECT_EQ(ReadBytes(game.root / "d" / "b"), "b");
}

TEST_F(InstallTest, LinksInPlaceOfTargetsAreMovedNotWrittenThrough) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows C++ runtime here cannot make symbolic links";
#endif
    TempFolder elsewhere;
    WriteBytes(elsewhere.root / "precious.txt", "not the game's");
    std::filesystem::create_symlink(elsewhere.root / "precious.txt", game.root / "linked");
    // This link points to nothing, so exists() on it is false although the name is taken; the
    // installer has to look at the link itself to notice it.
    std::filesystem::create_symlink(elsewhere.root / "nothing-yet.txt", game.root / "dangling");
    stage({{"linked", "new linked"}, {"dangling", "new dangling"}});
    ASSERT_TRUE(updater.installStaged(0));
    EXPECT_EQ(ReadBytes(elsewhere.root / "precious.txt"), "not the game's");
    // Writing through the dangling link would have created this file outside the game folder.
    EXPECT_FALSE(std::filesystem::exists(elsewhere.root / "nothing-yet.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(game.root / "linked"));
    EXPECT_EQ(ReadBytes(game.root / "linked"), "new linked");
    EXPECT_EQ(ReadBytes(game.root / "dangling"), "new dangling");
    EXPECT_TRUE(std::filesystem::is_symlink(game.root / "linked.old"));  // The link, set aside
}

TEST_F(InstallTest, OnlyValidInReadyToInstall) {
    checkStaged({{"a", "new"}});  // Nothing staged: the run downloads it
    ASSERT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_FALSE(updater.installStaged(1));
    EXPECT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_FALSE(std::filesystem::exists(game.root / "a"));
}

}  // namespace
