// The update service end to end: the launcher's GameUpdater against vantor-server, and the
// release tool's publish and verify.
#include "tests/integration/server_fixture.h"
#include "tests/support/held_back_source.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/run_updater.h"

#include "local/launcher_install.h"
#include "platform/files.h"
#include "server/release_watch.h"
#include "update/game_updater.h"
#include "update/update_messages.h"

#include <algorithm>

namespace {

TEST(ServerUpdate, GameUpdaterInstallsAByteIdenticalCopy) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"vantor.exe", PatternBytes(700000, 1)},              // three chunks, the last one short
        {"data/levels/one.dat", PatternBytes(ChunkSize, 2)},  // exactly one chunk
        {"data/empty.txt", ""},
        {"launcher.txt", std::string(LauncherBuildId) + "\n"},
        {"name with spaces.txt", "spaces are fine"},
    };
    ServerFixture f;
    ASSERT_EQ(f.start("update", files), "");
    std::string game = f.root + "game/";
    fs::create_directories(game);
    GameUpdater updater;
    ASSERT_EQ(RunToEnd(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(updater.list().version, "1.0 (test)");
    ASSERT_TRUE(updater.installStaged(10)) << updater.errorText();
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadBytes(game + name), bytes) << name;

    // A second run finds everything current.
    EXPECT_EQ(RunToEnd(updater, f.port(), game), UpdateState::UpToDate) << updater.errorText();
}

TEST(ServerUpdate, OnlyTheMarkerRunFetchesJustTheMarker) {
    ServerFixture f;
    ASSERT_EQ(f.start("marker", {{"launcher.txt", std::string(LauncherBuildId) + "\n"}, {"vantor.exe", "game"}}), "");
    std::string game = f.root + "game/";
    fs::create_directories(game);
    GameUpdater updater;
    // The fourth argument narrows the run to the names it holds; the other tests pass it empty and
    // get the whole release.
    updater.start("127.0.0.1", f.port(), game, {"launcher.txt"}, {});
    ASSERT_TRUE(
        PollUntil([&] { updater.step(); }, [&] { return updater.state() >= UpdateState::ReadyToInstall; }, 30000));
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    ASSERT_TRUE(updater.installStaged(2));
    EXPECT_EQ(ReadBytes(game + "launcher.txt"), std::string(LauncherBuildId) + "\n");
    // The release does hold vantor.exe, so its absence here comes from the narrowed run.
    EXPECT_FALSE(fs::exists(game + "vantor.exe"));
}

// Several threads share the shards out and hand them to each other as the downloads change; a
// shard changes hands between two turns of its loop. Here every shard is handed on every few
// milliseconds while six launchers download at once: each still gets a byte-identical copy.
TEST(ServerShards, DownloadsCompleteWhileTheirShardsChangeThreads) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"vantor.exe", PatternBytes(12 * ChunkSize + 321, 3)},
        {"data/big.dat", PatternBytes(8 * ChunkSize, 4)},
        {"launcher.txt", std::string(LauncherBuildId) + "\n"},
    };
    ServerFixture f;
    f.adjust = [](ServerConfig& config) { config.networkThreads = 3; };
    ASSERT_EQ(f.start("shards", files), "");
    if (f.server.threads.size() < 3) GTEST_SKIP() << "this system cannot share a port between network threads";
    ASSERT_EQ(f.server.shards.size(), 3 * ShardsPerNetworkThread);

    std::vector<std::unique_ptr<GameUpdater>> updaters;
    for (int i = 0; i < 6; ++i) {
        const std::string game = f.root + "game" + std::to_string(i) + "/";
        fs::create_directories(game);
        updaters.push_back(std::make_unique<GameUpdater>());
        updaters.back()->start("127.0.0.1", f.port(), game, {}, {});
    }
    auto settled = [&] {
        return std::all_of(updaters.begin(), updaters.end(),
                           [](auto& u) { return u->state() >= UpdateState::ReadyToInstall; });
    };
    size_t handOvers = 0;
    ASSERT_TRUE(PollUntil(
        [&] {
            for (auto& u : updaters) {
                u->step();
                u->pumpFor(0.001);
            }
            // Hand every shard that is not already on its way to the next thread.
            for (auto& shard : f.server.shards) {
                size_t none = NoHandOver;
                if (shard->handOverTo.compare_exchange_strong(none, (shard->owner.load() + 1) % 3)) ++handOvers;
            }
        },
        settled, 60000));
    EXPECT_GE(handOvers, 2 * f.server.shards.size()) << "every shard changed threads during the downloads";
    // The hand-overs taken are counted: at least as many as there are shards (an offer may still
    // be waiting at the end, or meet a shard that just moved to the thread it names).
    const std::string metrics = f.server.metrics.text(), moves = "\nvantor_shard_moves_total ";
    ASSERT_NE(metrics.find(moves), std::string::npos) << metrics;
    EXPECT_GE(std::strtod(metrics.c_str() + metrics.find(moves) + moves.size(), nullptr),
              static_cast<double>(f.server.shards.size()));
    for (size_t i = 0; i < updaters.size(); ++i) {
        SCOPED_TRACE("launcher " + std::to_string(i));
        ASSERT_EQ(updaters[i]->state(), UpdateState::ReadyToInstall) << updaters[i]->errorText();
        ASSERT_TRUE(updaters[i]->installStaged(10)) << updaters[i]->errorText();
        const std::string game = f.root + "game" + std::to_string(i) + "/";
        for (const auto& [name, bytes] : files) EXPECT_EQ(ReadBytes(game + name), bytes) << name;
    }
}

// A release published into the served folder while a launcher downloads: the download finishes
// from the release it began with, although the publish already removed that release's files
// from the folder; the next run gets the new release; the old one is let go once nobody holds it.
TEST(ServerRelease, ADownloadUnderWayFinishesFromItsReleaseAndTheNextRunGetsTheNewOne) {
    const std::vector<std::pair<std::string, std::string>> first = {
        {"vantor.exe", PatternBytes(900000, 1)}, {"data/old.pak", PatternBytes(600000, 2)}, {"same.txt", "same"}};
    const std::vector<std::pair<std::string, std::string>> second = {
        {"vantor.exe", PatternBytes(900000, 3)},  // same size, other bytes: a mix would fail its hash
        {"data/new.pak", PatternBytes(300000, 4)},
        {"same.txt", "same"}};
    ServerFixture f;
    ASSERT_EQ(f.start("live", first, "1.0"), "");
    std::weak_ptr<const ServedRelease> released = CurrentRelease(f.server);
    std::string game = f.root + "game/";
    fs::create_directories(game);
    GameUpdater updater;
    // The first 300 kB come, the rest waits until the new release is in: on any machine the
    // download is still under way when it is published.
    SourceGate published = std::make_shared<std::atomic<bool>>(false);
    holdBackAfter(updater, 300000, published);
    auto runUntil = [&](const std::function<bool()>& done) {
        return PollUntil(
            [&] {
                updater.step();
                updater.pumpFor(0.002);
            },
            [&] { return done() || updater.state() == UpdateState::Failed; }, 30000);
    };
    updater.start("127.0.0.1", f.port(), game, {}, {});
    ASSERT_TRUE(runUntil([&] { return updater.state() == UpdateState::Downloading && updater.bytesReceived() > 0; }));
    ASSERT_EQ(updater.state(), UpdateState::Downloading) << updater.errorText();
    ASSERT_LT(updater.bytesReceived(), updater.downloadTotal());

    for (const auto& [name, bytes] : second) WriteBytes(f.root + "source2/" + name, bytes);
    std::vector<uint8_t> secret;
    ASSERT_EQ(ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.secret", 64, secret), "");
    ASSERT_EQ(PublishRelease(f.root + "source2", f.root + "release", "2.0", std::nullopt, secret, {}), "");
    EXPECT_FALSE(fs::exists(f.root + "release/files/data/old.pak"));
    EXPECT_FALSE(fs::exists(f.root + "release.publishing")) << "the earlier release, exchanged out, is removed";
    ReloadRelease(f.server, false);
    ASSERT_EQ(CurrentRelease(f.server)->sequence, 2u);
    published->store(true);

    ASSERT_TRUE(runUntil([&] { return updater.state() == UpdateState::ReadyToInstall; }));
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(updater.list().version, "1.0");
    ASSERT_TRUE(updater.installStaged(10)) << updater.errorText();
    for (const auto& [name, bytes] : first) EXPECT_TRUE(ReadBytes(game + name) == bytes) << name;

    updater.start("127.0.0.1", f.port(), game, {}, {});
    ASSERT_TRUE(runUntil([&] { return updater.state() == UpdateState::ReadyToInstall; }));
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(updater.list().version, "2.0");
    ASSERT_TRUE(updater.installStaged(10)) << updater.errorText();
    for (const auto& [name, bytes] : second) EXPECT_TRUE(ReadBytes(game + name) == bytes) << name;
    // Its connection closed, the first release (and every file it held open) is let go.
    EXPECT_TRUE(PollUntil([] {}, [&] { return released.expired(); }, 10000));
}

// A release refused once is not loaded again, nor logged again, at each look the watcher takes
// while its folder stays as it is; once the folder changes it is looked at again.
TEST(ServerRelease, ARefusedReleaseIsNotTriedAgainUntilItsFolderChanges) {
    ServerFixture f;
    ASSERT_EQ(f.start("refused-once", {{"vantor.exe", "game"}}, "1.0"), "");
    const std::string release = f.root + "release", spoilt = f.root + "spoilt";
    fs::copy(release, spoilt, fs::copy_options::recursive);
    WriteBytes(f.root + "source2/vantor.exe", "game 2");
    std::vector<uint8_t> secret;
    ASSERT_EQ(ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.secret", 64, secret), "");
    ASSERT_EQ(PublishRelease(f.root + "source2", spoilt, "2.0", std::nullopt, secret, {}), "");
    const std::string good = ReadBytes(spoilt + "/" + ReleaseSignatureName);
    std::string signature = good;
    signature[0] = signature[0] == '0' ? '1' : '0';
    WriteBytes(spoilt + "/" + ReleaseSignatureName, signature);
    std::error_code ec;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ExchangePaths(spoilt, release, ec)) << ec.message();
    // The server's own watcher may take some of these looks first: one refusal among them all.
    for (int look = 0; look < 3; ++look) ReloadRelease(f.server, false);
    const std::string logged = testing::internal::GetCapturedStdout();
    size_t refusals = 0;
    for (size_t at = logged.find("was refused"); at != std::string::npos; at = logged.find("was refused", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << logged;
    EXPECT_EQ(CurrentRelease(f.server)->sequence, 1u);

    // Mended in place, the folder has another stamp (its time moved on past the system clock's
    // steps, however soon this runs): the next look serves it.
    const std::string mended = release + "/" + ReleaseSignatureName;
    WriteBytes(mended, good);
    fs::last_write_time(mended, fs::last_write_time(mended) + std::chrono::seconds(2));
    ReloadRelease(f.server, false);
    EXPECT_EQ(CurrentRelease(f.server)->sequence, 2u);
}

TEST(ServerRelease, PublishThenVerifyAndTamperDetection) {
    TempFolder temp("server-release");
    std::string root = temp.folder();
    WriteBytes(root + "src/b.txt", "bee");
    WriteBytes(root + "src/a/deep/file.bin", PatternBytes(5000, 3));
    WriteBytes(root + "src/empty", "");
    std::string dev = std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/";
    std::vector<uint8_t> secret;
    ASSERT_EQ(ReadKeyFile(dev + "update-signing.secret", 64, secret), "");
    ASSERT_EQ(PublishRelease(root + "src", root + "rel", "2.0", std::nullopt, secret, {}), "");
    EXPECT_EQ(ReadBytes(root + "rel/signed-list.txt").rfind("version 2.0\n", 0), 0u);
    std::vector<uint8_t> pub;
    ASSERT_EQ(ReadKeyFile(dev + "update-signing.public", 32, pub), "");
    std::string key = HexOf(pub.data(), pub.size());
    EXPECT_EQ(VerifyRelease(root + "rel", key, {}), "");

    // Names come out relative, "/"-separated and sorted.
    LoadedRelease r;
    ASSERT_EQ(LoadRelease(root + "rel", r), "");
    ASSERT_EQ(r.list.entries.size(), 3u);
    EXPECT_EQ(r.list.entries[0].name, "a/deep/file.bin");
    EXPECT_EQ(r.list.entries[1].name, "b.txt");
    EXPECT_EQ(r.list.entries[2].name, "empty");

    // A changed file or a foreign key fails verify.
    std::vector<uint8_t> otherKey(32, 7);
    EXPECT_NE(VerifyRelease(root + "rel", HexOf(otherKey.data(), otherKey.size()), {}), "");
    WriteBytes(root + "rel/files/b.txt", "BEE");
    EXPECT_NE(VerifyRelease(root + "rel", key, {}).find("b.txt"), std::string::npos);
}

}  // namespace
