// The updater against vantor-server serving releases made by vantor-release: a fresh folder,
// a second run that finds it current, a run cut off halfway, and a release that changes a file.
#include <memory>

#include <gtest/gtest.h>

#ifdef _WIN32
// vantor-server is a program of the build machine; the Windows build meets it from its
// end-to-end tests, which start it natively beside the launcher under Wine.
TEST(UpdateServerTest, RunsWithTheNativeServer) {
    GTEST_SKIP() << "vantor-server is not part of the Windows build; the Windows launcher meets it in the e2e tests";
}
#else
#include "local/launcher_install.h"
#include "tests/support/game_updater_access.h"
#include "update/old_files.h"
#include "update/release_sequence.h"
#include "update_server_process.h"
#include "update_test_peer.h"

namespace {

struct UpdateServerTest : ::testing::Test {
    TempFolder temp;
    std::filesystem::path game = temp.root / "game";
    ServerProcess server;
    std::map<std::string, std::string> files;

    void publish(const std::string& name, const std::string& version) {
        std::filesystem::path source = temp.root / (name + "-source");
        std::filesystem::remove_all(source);
        for (const auto& [file, bytes] : files) WriteBytes(source / file, bytes);
        ASSERT_EQ(publishRelease(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, source, temp.root / name, version), "");
    }

    void serve(const std::string& name) {
        server.stop();
        ASSERT_EQ(server.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, temp.root / name, temp.root / (name + "-data")), "");
    }

    // One run from start to its end; the states it passed through are recorded.
    std::vector<UpdateState> run(GameUpdater& updater) {
        std::vector<UpdateState> seen;
        updater.start("127.0.0.1", server.port, game.string() + "/", {}, {});
        EXPECT_TRUE(driveUntil(updater, nullptr, [&] {
            if (seen.empty() || seen.back() != updater.state()) seen.push_back(updater.state());
            return updater.state() == UpdateState::ReadyToInstall || updater.state() == UpdateState::UpToDate ||
                   updater.state() == UpdateState::Failed;
        }));
        return seen;
    }

    void expectGameMatchesRelease() {
        std::map<std::string, std::string> installed = folderContents(game);
        for (const auto& [name, bytes] : files) {
            ASSERT_TRUE(installed.count(name)) << name;
            EXPECT_TRUE(installed[name] == bytes) << name << " differs";
        }
        EXPECT_FALSE(std::filesystem::exists(game / "update"));
    }

    void SetUp() override {
        files = {
            {"vantor.exe", fillerBytes(120000, 1)},
            {"launcher.txt", std::string(LauncherBuildId) + "\n"},
            {"data/level 1.pak", fillerBytes(1500000, 2)},
            {"data/sub/exactly one chunk.bin", fillerBytes(ChunkSize, 3)},
            {"data/sub/one more byte.bin", fillerBytes(262145, 4)},
            {"empty.dat", ""},
        };
        publish("release1", "1.0 (build 1)");
        serve("release1");
    }
};

TEST_F(UpdateServerTest, FreshFolderThenUpToDate) {
    GameUpdater updater;
    std::vector<UpdateState> seen = run(updater);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(seen, (std::vector<UpdateState>{UpdateState::Connecting, UpdateState::Checking, UpdateState::Downloading,
                                              UpdateState::ReadyToInstall}));
    uint64_t total = 0;
    for (const auto& [name, bytes] : files) total += bytes.size();
    EXPECT_EQ(updater.downloadTotal(), total);
    EXPECT_EQ(updater.bytesReceived(), total);
    EXPECT_EQ(updater.list().version, "1.0 (build 1)");
    ASSERT_TRUE(updater.installStaged(10));
    expectGameMatchesRelease();
    EXPECT_FALSE(std::filesystem::exists(game / "update-old.txt"));

    // The second run finds everything current and never asks for a chunk (requests are only sent
    // while downloading).
    seen = run(updater);
    EXPECT_EQ(updater.state(), UpdateState::UpToDate);
    EXPECT_EQ(seen, (std::vector<UpdateState>{UpdateState::Connecting, UpdateState::Checking, UpdateState::UpToDate}));
    EXPECT_EQ(updater.bytesReceived(), 0u);
    EXPECT_EQ(updater.downloadTotal(), 0u);
    EXPECT_TRUE(updater.errorText().empty());
}

TEST_F(UpdateServerTest, RunCutOffHalfwayResumesFromTheStagedFiles) {
    // Two big files that sort last, so the run is still busy with them when it is cut off.
    files["zz/last one.bin"] = fillerBytes(3000000, 5);
    files["zz/last two.bin"] = fillerBytes(3000000, 6);
    publish("release1b", "1.0 (build 1b)");
    serve("release1b");
    auto first = std::make_unique<GameUpdater>();
    first->start("127.0.0.1", server.port, game.string() + "/", {}, {});
    ASSERT_TRUE(driveUntil(*first, nullptr, [&] {
        return GameUpdaterTestAccess(*first).run().installQueue.size() >= 3 ||
               first->state() == UpdateState::ReadyToInstall;
    }));
    ASSERT_EQ(first->state(), UpdateState::Downloading);
    uint64_t stagedBytes = 0;
    for (uint64_t index : GameUpdaterTestAccess(*first).run().installQueue)
        stagedBytes += first->list().entries[index].size;
    uint64_t total = first->downloadTotal();
    first.reset();  // The launcher goes away mid-download
    EXPECT_TRUE(std::filesystem::exists(game / "update"));
    uint64_t heldBytes = 0;  // What it had of the file it was on
    for (const auto& item : std::filesystem::recursive_directory_iterator(game / "update"))
        if (item.path().extension() == ".vantor-part") heldBytes += item.file_size();

    GameUpdater second;
    run(second);
    ASSERT_EQ(second.state(), UpdateState::ReadyToInstall) << second.errorText();
    // Neither the staged files nor the bytes held of the next one are fetched again.
    EXPECT_EQ(second.downloadTotal(), total - stagedBytes - heldBytes);
    EXPECT_EQ(second.bytesReceived(), total - stagedBytes - heldBytes);
    EXPECT_EQ(GameUpdaterTestAccess(second).run().installQueue.size(), files.size());
    ASSERT_TRUE(second.installStaged(10));
    expectGameMatchesRelease();
}

TEST_F(UpdateServerTest, TheIdleTimePumpAloneCarriesTheDownloadToItsEnd) {
    files["zz/big.pak"] = fillerBytes(12000000, 7);
    publish("release1c", "1.0 (build 1c)");
    serve("release1c");
    GameUpdater updater;
    updater.start("127.0.0.1", server.port, game.string() + "/", {}, {});
    ASSERT_TRUE(driveUntil(updater, nullptr, [&] {
        return updater.state() != UpdateState::Connecting && updater.state() != UpdateState::Checking;
    }));
    ASSERT_EQ(updater.state(), UpdateState::Downloading) << updater.errorText();
    // Only the pump from here on, as between frames: chunks, requests, hashing, staging.
    double giveUpAt = MonotonicSeconds() + 20;
    while (updater.state() == UpdateState::Downloading && MonotonicSeconds() < giveUpAt) updater.pumpFor(0.016);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    ASSERT_TRUE(updater.installStaged(10));
    expectGameMatchesRelease();
}

TEST_F(UpdateServerTest, ChangedFileIsReplacedAndItsOldCopyGoesAtTheNextStart) {
    GameUpdater updater;
    run(updater);
    ASSERT_TRUE(updater.installStaged(10));
    std::string oldLevel = files["data/level 1.pak"];

    files["data/level 1.pak"] = fillerBytes(1500000, 99);
    files["data/new/extra.txt"] = "new in 1.1";
    publish("release2", "1.1 (build 2)");
    serve("release2");

    std::vector<UpdateState> seen = run(updater);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(updater.bytesReceived(), 1500000u + 10u);
    ASSERT_TRUE(updater.installStaged(10));
    expectGameMatchesRelease();
    std::filesystem::path oldCopy = game / "data" / "level 1.pak.old";
    EXPECT_TRUE(ReadBytes(oldCopy) == oldLevel);
    EXPECT_FALSE(std::filesystem::exists(game / "vantor.exe.old"));
    EXPECT_FALSE(std::filesystem::exists(game / "data" / "new" / "extra.txt.old"));
    EXPECT_NE(ReadBytes(game / "update-old.txt").find(oldCopy.string()), std::string::npos);

    cleanUpOldFiles(game.string() + "/");  // What the launcher does at its next start
    EXPECT_FALSE(std::filesystem::exists(oldCopy));
    EXPECT_FALSE(std::filesystem::exists(game / "update-old.txt"));
    expectGameMatchesRelease();
}

TEST_F(UpdateServerTest, ARunCutInsideABigFileFetchesOnlyTheRest) {
    const std::string big = "zz/big.pak";
    files[big] = fillerBytes(6000000, 8);
    publish("release1d", "1.0 (build 1d)");
    serve("release1d");
    auto first = std::make_unique<GameUpdater>();
    first->start("127.0.0.1", server.port, game.string() + "/", {}, {});
    ASSERT_TRUE(driveUntil(*first, nullptr, [&] {
        GameUpdaterTestAccess access(*first);
        const auto& queue = access.run().downloadQueue;
        size_t at = access.run().currentDownload;
        if (first->state() == UpdateState::ReadyToInstall || first->state() == UpdateState::Failed) return true;
        return first->state() == UpdateState::Downloading &&
               (at < queue.size() && first->list().entries[queue[at]].name == big &&
                access.run().receivedOfFile >= 2000000);
    }));
    ASSERT_EQ(first->state(), UpdateState::Downloading);
    first.reset();  // The launcher goes away inside the big file
    uint64_t held = std::filesystem::file_size(partPathOf(game / "update" / "zz" / "big.pak"));
    EXPECT_GE(held, 2000000u);

    GameUpdater second;
    run(second);
    ASSERT_EQ(second.state(), UpdateState::ReadyToInstall) << second.errorText();
    EXPECT_EQ(second.bytesReceived(), files[big].size() - held);
    std::printf("the second run asked for %.1f %% of %s\n",
                100.0 * double(second.bytesReceived()) / double(files[big].size()), big.c_str());
    ASSERT_TRUE(second.installStaged(10));
    expectGameMatchesRelease();
}

TEST_F(UpdateServerTest, AnOlderReleaseIsRefusedOnceANewerOneIsInstalled) {
    // release1 (sequence 1) is installed; the same folder republished is sequence 2.
    GameUpdater updater;
    run(updater);
    ASSERT_TRUE(updater.installStaged(10));
    EXPECT_EQ(readSequenceRecord(game.string() + "/"), 1u);
    std::filesystem::copy(temp.root / "release1", temp.root / "replayed", std::filesystem::copy_options::recursive);
    files["vantor.exe"] = fillerBytes(120001, 9);
    publish("release1", "1.1 (build 2)");
    EXPECT_NE(ReadBytes(temp.root / "release1" / "signed-list.txt").find("\nsequence 2\n"), std::string::npos);
    serve("release1");
    run(updater);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    ASSERT_TRUE(updater.installStaged(10));
    EXPECT_EQ(readSequenceRecord(game.string() + "/"), 2u);

    // Equal: the same release again finds the folder current.
    run(updater);
    EXPECT_EQ(updater.state(), UpdateState::UpToDate) << updater.errorText();

    // The first release, validly signed, served again: nothing is installed.
    serve("replayed");
    run(updater);
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(), OlderReleaseText);
    expectGameMatchesRelease();
    EXPECT_EQ(readSequenceRecord(game.string() + "/"), 2u);
}

}  // namespace
#endif
