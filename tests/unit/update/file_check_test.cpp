// The local check: one entry per step (more in the idle time), the target trusted by size and
// quickHash, a staged copy only with its signed digest, and the end of the check choosing state 3, 4 or 5.
#include <gtest/gtest.h>

#include "update/file_check.h"
#include "update/game_updater.h"
#include "update_test_support.h"

namespace {

// The members are declared in the order they need each other: updater is built from clock and
// access from updater. A member moved above the one it takes would be handed an object that is not
// yet constructed.
struct CheckTest : ::testing::Test {
    TempFolder game;
    ManualClock clock;
    GameUpdater updater{clock};
    GameUpdaterTestAccess access{updater};  // The run's inner steps and fields

    // Steps until the check has decided every entry (one per step), and once more to end it.
    void checkAll() {
        // A step may leave nextCheck where it was, as a big file takes several, so the loop counts
        // its steps and stops at 1000 instead of hanging. A failed ASSERT here only returns from
        // this helper; the calling test goes on.
        size_t steps = 0;
        while (access.run().nextCheck < updater.list().entries.size()) {
            uint64_t before = access.run().nextCheck;
            access.checkNextEntry();
            ASSERT_LE(access.run().nextCheck, before + 1) << "more than one entry in a step";
            ASSERT_LT(++steps, 1000u);
        }
        access.checkNextEntry();
    }
};

// The queues hold indexes into files. Entries 0 and 6 are current and go to neither queue, 1 and 3
// have a good staged copy and go to installQueue, and 2 (missing), 4 (wrong digest) and 5 (a
// folder) must be downloaded.
TEST_F(CheckTest, OutcomesPerEntry) {
    std::string current = patternBytes(5000, 1), stale = patternBytes(3000, 2), fresh = patternBytes(100, 3),
                stagedGood = patternBytes(700, 4), stagedBad = patternBytes(900, 5), dir = patternBytes(10, 6);
    std::vector<ReleaseFile> files = {
        {"current.pak", current},
        {"data/stale.pak", stale},
        {"missing.pak", fresh},
        {"staged/good.pak", stagedGood},
        {"staged/bad.pak", stagedBad},
        {"folder.pak", dir},
        {"empty.txt", ""},
    };
    prepareCheckedRun(updater, game.folder(), files);

    WriteBytes(game.root / "current.pak", current);
    WriteBytes(game.root / "update" / "current.pak", "a left-over staged copy is ignored");
    std::string changed = stale;
    // Flipping one bit keeps the length at 3000, so a comparison of sizes alone would take this
    // file for current; only quickHash tells it apart.
    changed[1234] ^= 0x40;  // Right size, one byte changed
    WriteBytes(game.root / "data" / "stale.pak", changed);
    WriteBytes(game.root / "update" / "data" / "stale.pak", stale);  // Good staged copy
    WriteBytes(game.root / "update" / "staged" / "good.pak", stagedGood);
    // A staged copy whose size and quickHash match the list but whose digest is not the signed one.
    WriteBytes(game.root / "update" / "staged" / "bad.pak", stagedBad);
    // Index 4 is staged/bad.pak. Only the signed digest changes, while the list entry still agrees
    // with the staged bytes, so it is the digest comparison alone that sends this entry to the
    // download.
    access.run().signedEntries[4].digest = contentDigest(std::string("something else"));
    // A folder stands where a 10-byte file is listed. It cannot count as the file, so the entry is
    // queued like a missing one.
    std::filesystem::create_directories(game.root / "folder.pak");
    WriteBytes(game.root / "empty.txt", "");

    checkAll();
    EXPECT_EQ(access.run().installQueue, (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(access.run().downloadQueue, (std::vector<uint64_t>{2, 4, 5}));
    // Downloads come before the installation: with both queues filled, the check ends in
    // Downloading, not in ReadyToInstall.
    EXPECT_EQ(updater.state(), UpdateState::Downloading);
    // Only queued downloads count: 100 + 900 + 10 = 1010 bytes. The stale file's 3000 bytes and
    // the good staged copy's 700 are on disk already and stay out of the total.
    EXPECT_EQ(updater.downloadTotal(), fresh.size() + stagedBad.size() + dir.size());
}

TEST_F(CheckTest, AllCurrentIsUpToDateAndStagedOnlyIsReadyToInstall) {
    std::string a = patternBytes(10, 1), b = patternBytes(20, 2);
    prepareCheckedRun(updater, game.folder(), {{"a", a}, {"b", b}});
    WriteBytes(game.root / "a", a);
    WriteBytes(game.root / "b", b);
    checkAll();
    EXPECT_EQ(updater.state(), UpdateState::UpToDate);

    // Preparing again starts a fresh run in the same folder, so the files written above are still
    // there and "a" stays current.
    prepareCheckedRun(updater, game.folder(), {{"a", a}, {"b", b}});
    // Three bytes against the 20 listed: the size alone rules the target out, and the staged copy
    // then decides the entry.
    WriteBytes(game.root / "b", "old");
    WriteBytes(game.root / "update" / "b", b);
    checkAll();
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(access.run().installQueue, (std::vector<uint64_t>{1}));
    // With nothing to download, the check gets to ReadyToInstall without giving the connection a
    // host.
    EXPECT_FALSE(access.net().hasHost());
}

TEST_F(CheckTest, EmptyListEndsOnTheFirstStep) {
    prepareCheckedRun(updater, game.folder(), {});
    // Zero of zero entries would be 0/0, so the progress of an empty list has to be a plain 0
    // until the ending step has run.
    EXPECT_EQ(updater.checkProgress(), 0.0f);
    access.checkNextEntry();
    EXPECT_EQ(updater.state(), UpdateState::UpToDate);
}

TEST_F(CheckTest, ProgressCountsCheckedEntries) {
    // None of the four files exists on disk, so no hashing is needed and each step decides exactly
    // one entry: 1 of 4 is 0.25, 2 of 4 is 0.5.
    prepareCheckedRun(updater, game.folder(), {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
    access.checkNextEntry();
    EXPECT_FLOAT_EQ(updater.checkProgress(), 0.25f);
    access.checkNextEntry();
    EXPECT_FLOAT_EQ(updater.checkProgress(), 0.5f);
}

TEST_F(CheckTest, NothingIsCheckedBeforeTheSignature) {
    prepareCheckedRun(updater, game.folder(), {{"a", "1"}});
    // Puts the run back to the point before its signature was accepted. The step must then leave
    // nextCheck alone, since the entries are not yet vouched for.
    access.run().signatureChecked = false;
    access.checkNextEntry();
    EXPECT_EQ(access.run().nextCheck, 0u);
}

TEST_F(CheckTest, ABigFileSpreadsOverStepsButCountsAsOneEntry) {
    std::string big = patternBytes(6 << 20, 9);
    prepareCheckedRun(updater, game.folder(), {{"big.pak", big}, {"small", "x"}});
    WriteBytes(game.root / "big.pak", big);
    // Even a time budget of 0 must let one slice through, or a big file would never be finished.
    updater.hashSliceSeconds = 0;  // One slice per step
    int steps = 0;
    // nextCheck stays 0 until the whole file has been hashed; part of a file is never counted as
    // progress.
    while (access.run().nextCheck == 0) {
        access.checkNextEntry();
        ++steps;
    }
    // 6 << 20 bytes are six slices of 1 MiB, so at least six steps; the lower bound leaves room
    // for a step that only finishes the file.
    EXPECT_GE(steps, 6);  // 1 MiB slices
    EXPECT_TRUE(access.run().downloadQueue.empty());
    access.checkNextEntry();
    // The big file is current and was not queued; "small" was never written, so index 1 is the
    // only download.
    EXPECT_EQ(access.run().downloadQueue, (std::vector<uint64_t>{1}));
}

TEST_F(CheckTest, TheIdleTimeChecksAsManyEntriesAsFitWithTheSameOutcome) {
    // Every kind of entry, many times over, and a big file that takes several slices.
    std::vector<ReleaseFile> files = {{"big.pak", patternBytes(6 << 20, 1)}};
    // i % 4 deals the 400 files out evenly, 100 of each kind. The length 100 + i and the seed i
    // give each file its own contents, and i in the name keeps the names apart across the seven
    // folders.
    for (uint32_t i = 0; i < 400; ++i) {
        std::string name = "data/" + std::to_string(i % 7) + "/f" + std::to_string(i);
        std::string bytes = patternBytes(100 + i, i);
        files.push_back({name, bytes});
        switch (i % 4) {
        case 0: WriteBytes(game.root / name, bytes); break;                           // Current
        // The stale file has the listed length on purpose, so it has to be read and hashed before
        // it is rejected.
        case 1: WriteBytes(game.root / name, std::string(bytes.size(), 'x')); break;  // Stale
        case 2: break;                                                                // Missing
        case 3: WriteBytes(game.root / "update" / name, bytes); break;                // Staged
        }
    }
    WriteBytes(game.root / "big.pak", files[0].bytes);

    prepareCheckedRun(updater, game.folder(), files);
    // This first run, made of single steps only, gives the queues that the idle-time run below has
    // to reproduce in the same order.
    checkAll();
    // Copies, because preparing the second run replaces the queues.
    std::vector<uint64_t> downloads = access.run().downloadQueue, installs = access.run().installQueue;
    // 100 stale and 100 missing files are downloads, the 100 staged ones are installs; the big
    // file is current.
    ASSERT_EQ(downloads.size(), 200u);
    ASSERT_EQ(installs.size(), 100u);

    prepareCheckedRun(updater, game.folder(), files);
    updater.step();  // At most one entry, as in every frame (here a slice of the big file)
    EXPECT_EQ(access.run().nextCheck, 0u);
    // The counter ends the loop if pumping stops making progress. Steps alone would need at least
    // 401 rounds for the 401 entries, so staying below 200 shows that a pump decides more than two
    // on average.
    int pumps = 0;
    while (access.run().nextCheck < files.size() && pumps++ < 1000) updater.pumpFor(0.05);
    EXPECT_LT(pumps, 200) << "the idle time checked little more than the steps would";
    EXPECT_FLOAT_EQ(updater.checkProgress(), 1.0f);
    EXPECT_EQ(updater.state(), UpdateState::Checking) << "the check ends in a step, not in the idle time";
    // One more pump with every entry decided must still leave the state alone; only step() may
    // move the run on.
    updater.pumpFor(0.01);
    EXPECT_EQ(updater.state(), UpdateState::Checking);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_EQ(access.run().downloadQueue, downloads);
    EXPECT_EQ(access.run().installQueue, installs);
}

TEST_F(CheckTest, AStagingFolderThatIsALinkIsDroppedNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows C++ runtime here cannot make symbolic links";
#endif
    // A good staged copy behind a link out of the game folder is neither taken nor moved away.
    TempFolder elsewhere;
    std::string fresh = patternBytes(800, 7);
    WriteBytes(elsewhere.root / "a.pak", fresh);
    std::filesystem::create_directory_symlink(elsewhere.root, game.root / "update");
    prepareCheckedRun(updater, game.folder(), {{"a.pak", fresh}});
    // The staged copy is good in itself and is refused only because it is reached through the
    // link, so entry 0 ends up as a download.
    checkAll();
    EXPECT_EQ(access.run().downloadQueue, (std::vector<uint64_t>{0}));
    EXPECT_TRUE(access.run().installQueue.empty());
    // symlink_status looks at the entry itself and does not follow it, so this holds whether
    // "update" is now absent or a real folder.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(game.root / "update")));
    // Dropping the link must remove the link alone, not the contents of the folder it points to.
    EXPECT_EQ(ReadBytes(elsewhere.root / "a.pak"), fresh);
}

TEST(FileMatches, SizeAndQuickHash) {
    TempFolder game;
    std::string bytes = patternBytes(4000);
    WriteBytes(game.root / "f", bytes);
    WriteBytes(game.root / "empty", "");
    std::filesystem::create_directories(game.root / "dir");
    FileEntry entry{"f", 4000, quickHash(bytes)};
    EXPECT_TRUE(fileMatches(game.root / "f", entry));
    // One property is wrong at a time: first the size is off by one with the right hash, then the
    // hash is off by one bit with the right size.
    EXPECT_FALSE(fileMatches(game.root / "f", FileEntry{"f", 3999, quickHash(bytes)}));
    EXPECT_FALSE(fileMatches(game.root / "f", FileEntry{"f", 4000, quickHash(bytes) ^ 1}));
    EXPECT_FALSE(fileMatches(game.root / "nothing", entry));
    // The entry describes empty contents, which a folder read as a file could seem to match; it
    // must be refused for being a folder.
    EXPECT_FALSE(fileMatches(game.root / "dir", FileEntry{"dir", 0, QuickHashBasis}));
    // The hash is written out as a number, so this expectation does not move along with the
    // constant in the code.
    EXPECT_TRUE(fileMatches(game.root / "empty", FileEntry{"empty", 0, 0x14650fb0739d0383ULL}));
}

TEST(Paths, BackslashSeparatesComponents) {
    // Outside Windows a backslash is an ordinary character in a file name, so the code has to
    // split on it itself. The two lines also cover a folder given with and without its closing
    // slash.
    EXPECT_EQ(targetPathOf("/g/", "data\\x.pak"), std::filesystem::path("/g/data/x.pak"));
    EXPECT_EQ(stagedPathOf("/g", "data/x.pak"), std::filesystem::path("/g/update/data/x.pak"));
}

}  // namespace
