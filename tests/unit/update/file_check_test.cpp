// The local check: one entry per step (more in the idle time), the target trusted by size and
// quickHash, a staged copy only with its signed digest, and the end of the check choosing state 3, 4 or 5.
#include <gtest/gtest.h>

#include "update/file_check.h"
#include "update/game_updater.h"
#include "update_test_support.h"

namespace {

struct CheckTest : ::testing::Test {
    TempFolder game;
    ManualClock clock;
    GameUpdater updater{clock};
    ScriptedRun run;  // The source the run talks to

    // A run over these files with its list verified, as the step that took the signature
    // leaves it (its first entry checked). spoil may change the release before it is sent.
    void startChecked(const std::vector<ReleaseFile>& files, const std::function<void(ScriptedRelease&)>& spoil = {}) {
        run.startChecked(updater, game.folder(), files, spoil);
    }

    // Steps until the check has decided every entry (one per step), and once more to end it.
    void checkAll() {
        size_t steps = 0;
        while (updater.entriesChecked() < updater.list().entries.size()) {
            uint64_t before = updater.entriesChecked();
            updater.step();
            ASSERT_LE(updater.entriesChecked(), before + 1) << "more than one entry in a step";
            ASSERT_LT(++steps, 1000u);
        }
        updater.step();
    }
};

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
    WriteBytes(game.root / "current.pak", current);
    WriteBytes(game.root / "update" / "current.pak", "a left-over staged copy is ignored");
    std::string changed = stale;
    changed[1234] ^= 0x40;  // Right size, one byte changed
    WriteBytes(game.root / "data" / "stale.pak", changed);
    WriteBytes(game.root / "update" / "data" / "stale.pak", stale);  // Good staged copy
    WriteBytes(game.root / "update" / "staged" / "good.pak", stagedGood);
    // A staged copy whose size and quickHash match the list but whose digest is not the signed one.
    WriteBytes(game.root / "update" / "staged" / "bad.pak", stagedBad);
    std::filesystem::create_directories(game.root / "folder.pak");
    WriteBytes(game.root / "empty.txt", "");
    startChecked(files, [](ScriptedRelease& release) {
        release.signedLines[4].digest = contentDigest(std::string("something else"));
    });

    checkAll();
    EXPECT_EQ(updater.plan().installQueue, (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(updater.plan().downloadQueue, (std::vector<uint64_t>{2, 4, 5}));
    EXPECT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_EQ(updater.downloadTotal(), fresh.size() + stagedBad.size() + dir.size());
}

TEST_F(CheckTest, AllCurrentIsUpToDateAndStagedOnlyIsReadyToInstall) {
    std::string a = patternBytes(10, 1), b = patternBytes(20, 2);
    WriteBytes(game.root / "a", a);
    WriteBytes(game.root / "b", b);
    startChecked({{"a", a}, {"b", b}});
    checkAll();
    EXPECT_EQ(updater.state(), UpdateState::UpToDate);

    WriteBytes(game.root / "b", "old");
    WriteBytes(game.root / "update" / "b", b);
    startChecked({{"a", a}, {"b", b}});
    checkAll();
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(updater.plan().installQueue, (std::vector<uint64_t>{1}));
    EXPECT_FALSE(run.script->open);  // The source is closed once nothing more is needed from it
}

TEST_F(CheckTest, EmptyListEndsOnTheFirstStep) {
    startChecked({});  // The step that took the signature
    EXPECT_EQ(updater.checkProgress(), 0.0f);
    EXPECT_EQ(updater.state(), UpdateState::UpToDate);
}

TEST_F(CheckTest, ProgressCountsCheckedEntries) {
    startChecked({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
    EXPECT_FLOAT_EQ(updater.checkProgress(), 0.25f);
    updater.step();
    EXPECT_FLOAT_EQ(updater.checkProgress(), 0.5f);
}

TEST_F(CheckTest, NothingIsCheckedBeforeTheSignature) {
    run.release.list.version = "1.0 (test)";
    run.release.add("a", "1");
    updater.backgroundDownload = false;
    useScript(updater, run.script);
    updater.start("scripted", 1, game.folder(), {}, {});
    run.script->connected();
    run.script->list(run.release.list);
    for (int i = 0; i < 3; ++i) updater.step();
    EXPECT_EQ(updater.list().entries.size(), 1u);
    EXPECT_FALSE(updater.signatureChecked());
    EXPECT_EQ(updater.entriesChecked(), 0u);
}

TEST_F(CheckTest, ABigFileSpreadsOverStepsButCountsAsOneEntry) {
    std::string big = patternBytes(6 << 20, 9);
    WriteBytes(game.root / "big.pak", big);
    updater.hashSliceSeconds = 0;  // One slice per step
    startChecked({{"big.pak", big}, {"small", "x"}});
    int steps = 1;  // The step that took the signature
    while (updater.entriesChecked() == 0) {
        updater.step();
        ++steps;
    }
    EXPECT_GE(steps, 6);  // 1 MiB slices
    EXPECT_TRUE(updater.plan().downloadQueue.empty());
    updater.step();
    EXPECT_EQ(updater.plan().downloadQueue, (std::vector<uint64_t>{1}));
}

TEST_F(CheckTest, TheIdleTimeChecksAsManyEntriesAsFitWithTheSameOutcome) {
    // Every kind of entry, many times over, and a big file that takes several slices.
    std::vector<ReleaseFile> files = {{"big.pak", patternBytes(6 << 20, 1)}};
    for (uint32_t i = 0; i < 400; ++i) {
        std::string name = "data/" + std::to_string(i % 7) + "/f" + std::to_string(i);
        std::string bytes = patternBytes(100 + i, i);
        files.push_back({name, bytes});
        switch (i % 4) {
        case 0: WriteBytes(game.root / name, bytes); break;                           // Current
        case 1: WriteBytes(game.root / name, std::string(bytes.size(), 'x')); break;  // Stale
        case 2: break;                                                                // Missing
        case 3: WriteBytes(game.root / "update" / name, bytes); break;                // Staged
        }
    }
    WriteBytes(game.root / "big.pak", files[0].bytes);

    startChecked(files);
    checkAll();
    std::vector<uint64_t> downloads = updater.plan().downloadQueue, installs = updater.plan().installQueue;
    ASSERT_EQ(downloads.size(), 200u);
    ASSERT_EQ(installs.size(), 100u);

    // The step that takes the signature checks at most one entry, as in every frame (here a
    // slice of the big file).
    startChecked(files);
    EXPECT_EQ(updater.entriesChecked(), 0u);
    int pumps = 0;
    while (updater.entriesChecked() < files.size() && pumps++ < 1000) updater.pumpFor(0.05);
    EXPECT_LT(pumps, 200) << "the idle time checked little more than the steps would";
    EXPECT_FLOAT_EQ(updater.checkProgress(), 1.0f);
    EXPECT_EQ(updater.state(), UpdateState::Checking) << "the check ends in a step, not in the idle time";
    updater.pumpFor(0.01);
    EXPECT_EQ(updater.state(), UpdateState::Checking);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_EQ(updater.plan().downloadQueue, downloads);
    EXPECT_EQ(updater.plan().installQueue, installs);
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
    startChecked({{"a.pak", fresh}});
    checkAll();
    EXPECT_EQ(updater.plan().downloadQueue, (std::vector<uint64_t>{0}));
    EXPECT_TRUE(updater.plan().installQueue.empty());
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(game.root / "update")));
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
