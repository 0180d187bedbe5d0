// The updater against vantor-server serving releases made by vantor-release: a fresh folder,
// a second run that finds it current, a run cut off halfway, and a release that changes a file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#ifdef _WIN32
// vantor-server is a program of the build machine; the Windows build meets it from its
// end-to-end tests, which start it natively beside the launcher under Wine.
TEST(UpdateServerTest, RunsWithTheNativeServer) {
    GTEST_SKIP() << "vantor-server is not part of the Windows build; the Windows launcher meets it in the e2e tests";
}
#else
#include "local/launcher_install.h"
#include "net/net_host.h"
#include "platform/byte_text.h"
#include "platform/files.h"
#include "tests/support/held_back_source.h"
#include "update/old_files.h"
#include "update/part_file.h"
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

    // A run whose server's bytes stop coming `unsent` bytes before the release's end, so that it
    // is cut there; it fetches on the step, nothing after the cut.
    std::unique_ptr<GameUpdater> startCutRun(uint64_t unsent) {
        auto cut = std::make_unique<GameUpdater>();
        cut->backgroundDownload = false;  // Cut exactly where the test looked, with nothing fetched after
        uint64_t releaseBytes = 0;
        for (const auto& [name, bytes] : files) releaseBytes += bytes.size();
        holdBackAfter(*cut, releaseBytes - unsent);
        cut->start("127.0.0.1", server.port, game.string() + "/", {}, {});
        return cut;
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
            {"vantor.exe", PatternBytes(120000, 1)},
            {"launcher.txt", std::string(LauncherBuildId) + "\n"},
            {"data/level 1.pak", PatternBytes(1500000, 2)},
            {"data/sub/exactly one chunk.bin", PatternBytes(ChunkSize, 3)},
            {"data/sub/one more byte.bin", PatternBytes(262145, 4)},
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
    files["zz/last one.bin"] = PatternBytes(3000000, 5);
    files["zz/last two.bin"] = PatternBytes(3000000, 6);
    publish("release1b", "1.0 (build 1b)");
    serve("release1b");
    // The server's bytes stop coming half-way into the last file, so the cut falls there.
    std::unique_ptr<GameUpdater> first = startCutRun(1500000);
    ASSERT_TRUE(driveUntil(*first, nullptr, [&] {
        return first->plan().installQueue.size() >= 3 || first->state() == UpdateState::ReadyToInstall;
    }));
    ASSERT_EQ(first->state(), UpdateState::Downloading);
    uint64_t stagedBytes = 0;
    for (uint64_t index : first->plan().installQueue) stagedBytes += first->list().entries[index].size;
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
    EXPECT_EQ(second.plan().installQueue.size(), files.size());
    ASSERT_TRUE(second.installStaged(10));
    expectGameMatchesRelease();
}

TEST_F(UpdateServerTest, TheIdleTimePumpAloneCarriesTheDownloadToItsEnd) {
    files["zz/big.pak"] = PatternBytes(12000000, 7);
    publish("release1c", "1.0 (build 1c)");
    serve("release1c");
    GameUpdater updater;
    updater.start("127.0.0.1", server.port, game.string() + "/", {}, {});
    ASSERT_TRUE(driveUntil(updater, nullptr, [&] {
        return updater.state() != UpdateState::Connecting && updater.state() != UpdateState::Checking;
    }));
    ASSERT_EQ(updater.state(), UpdateState::Downloading) << updater.errorText();
    // Only the pump from here on, one long idle time: the worker's chunks, requests, hashing and
    // staging, and its report of the end taken as it comes, which ends the pump.
    const double pumpStart = MonotonicSeconds();
    updater.pumpFor(60);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_LT(MonotonicSeconds() - pumpStart, 59) << "the pump ended with the run";
    ASSERT_TRUE(updater.installStaged(10));
    expectGameMatchesRelease();
}

TEST_F(UpdateServerTest, ChangedFileIsReplacedAndItsOldCopyGoesAtTheNextStart) {
    GameUpdater updater;
    run(updater);
    ASSERT_TRUE(updater.installStaged(10));
    std::string oldLevel = files["data/level 1.pak"];

    files["data/level 1.pak"] = PatternBytes(1500000, 99);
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
    files[big] = PatternBytes(6000000, 8);
    publish("release1d", "1.0 (build 1d)");
    serve("release1d");
    // The server's bytes stop coming half-way into the big file, so the cut falls inside it.
    std::unique_ptr<GameUpdater> first = startCutRun(3000000);
    ASSERT_TRUE(driveUntil(*first, nullptr, [&] {
        if (first->state() == UpdateState::ReadyToInstall || first->state() == UpdateState::Failed) return true;
        // The big file sorts last: every byte past the others' is one of it.
        return first->state() == UpdateState::Downloading &&
               first->bytesReceived() >= first->downloadTotal() - files[big].size() + 2000000;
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
    files["vantor.exe"] = PatternBytes(120001, 9);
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
    EXPECT_EQ(updater.failure(), UpdateFailure::OlderRelease);
    EXPECT_EQ(updater.errorText(),
              "The server offered an older release than the one installed: nothing was installed [EC:D0001]");
    expectGameMatchesRelease();
    EXPECT_EQ(readSequenceRecord(game.string() + "/"), 2u);
}

// SIGTERM with clients connected, one of them in the middle of a download: every network thread
// leaves its loop (one log line each), the process exits 0 soon after, and the clients are told.
TEST_F(UpdateServerTest, SigtermEndsEveryNetworkThreadAndTellsTheClients) {
    constexpr int Threads = 4;
    server.stop();
    ASSERT_EQ(server.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, temp.root / "release1", temp.root / "threads-data",
                           {"--network-threads", std::to_string(Threads), "--workers", "2"}),
              "");
    if (server.logText().find("with 4 network threads") == std::string::npos)
        GTEST_SKIP() << "this system cannot share a port between network threads: " << server.logText();
    std::vector<std::unique_ptr<NetHost>> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<NetHost>());
        clients.back()->localAddress = "127.0.0." + std::to_string(10 + i);  // Spread over the threads
        ASSERT_TRUE(clients.back()->connect("127.0.0.1", server.port));
    }
    NetEvent event;
    std::vector<int> disconnects(clients.size(), 0);
    auto serviceClients = [&] {
        for (size_t i = 0; i < clients.size(); ++i)
            while (clients[i]->service(event, 0))
                if (event.kind == NetEventKind::Disconnected) ++disconnects[i];
    };
    auto until = [&](const std::function<bool()>& done, double seconds) {
        const double giveUpAt = MonotonicSeconds() + seconds;
        for (;;) {
            if (done()) return true;  // Asked once a turn: done() may take what it sees (waitpid)
            if (MonotonicSeconds() > giveUpAt) return false;
            serviceClients();
            SleepMilliseconds(1);
        }
    };
    ASSERT_TRUE(until(
        [&] { return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->isConnected(0); }); }, 10));
    // One of them asks for a big file, so a thread has chunks queued when the signal comes.
    clients[0]->send(0, encodeUpdateListRequest(), true);
    for (uint32_t offset = 0; offset < 4 * ChunkSize; offset += ChunkSize)
        clients[0]->send(0, encodeChunkRequest("data/level 1.pak", offset), true);
    clients[0]->flush();
    serviceClients();
    if (std::filesystem::exists("/proc/self/task")) {
        // Main, the network threads, the workers and the housekeeper are all running.
        const std::filesystem::path tasks = "/proc/" + std::to_string(server.pid) + "/task";
        const auto count = std::distance(std::filesystem::directory_iterator(tasks), {});
        EXPECT_GE(count, 1 + Threads + 2 + 1);
    }

    ASSERT_EQ(kill(server.pid, SIGTERM), 0);
    int status = -1;
    const double sentAt = MonotonicSeconds();
    ASSERT_TRUE(until([&] { return waitpid(server.pid, &status, WNOHANG) == server.pid; }, 5))
        << "vantor-server was still running 5 s after SIGTERM:\n"
        << server.logText();
    server.pid = -1;
    EXPECT_LT(MonotonicSeconds() - sentAt, 5.0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string log = server.logText();
    const size_t stopping = log.find(" stopping\n");
    ASSERT_NE(stopping, std::string::npos) << log;
    for (int i = 1; i <= Threads; ++i) {
        const std::string line = "network thread " + std::to_string(i) + " of 4 stopped";
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_LT(at, stopping) << "every thread ends before the server stops";
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "once";
    }
    EXPECT_NE(log.find(" stopped\n", stopping), std::string::npos) << log;
    EXPECT_TRUE(
        until([&] { return std::all_of(disconnects.begin(), disconnects.end(), [](int d) { return d == 1; }); }, 5))
        << "every client is told the server went: " << testing::PrintToString(disconnects) << "\n"
        << log;
}

#ifdef __linux__
// A game folder on a 20 MiB disk of its own (a tmpfs), taken away again at the end.
struct SmallDisk {
    std::filesystem::path at;
    std::string why;  // Why there is none; empty once mounted
    explicit SmallDisk(std::filesystem::path folder) : at(std::move(folder)) {
        std::filesystem::create_directories(at);
        if (geteuid() != 0)
            why = "mounting a small disk needs root";
        else if (mount("vantor-test", at.c_str(), "tmpfs", 0, "size=20m") != 0)
            why = std::string("mount tmpfs: ") + std::strerror(errno);
    }
    bool resize(const char* size) {
        return mount("vantor-test", at.c_str(), "tmpfs", MS_REMOUNT, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (why.empty()) umount2(at.c_str(), MNT_DETACH);
    }
};
#endif

TEST_F(UpdateServerTest, AReleaseTheDiskCannotHoldIsNotFetchedAndTheRetryFetchesItOnceThereIsRoom) {
#ifndef __linux__
    GTEST_SKIP() << "a small disk of its own is made with a Linux tmpfs";
#else
    SmallDisk disk(game);
    if (!disk.why.empty()) GTEST_SKIP() << disk.why;
    files["data/big.pak"] = PatternBytes(32u << 20, 9);
    publish("release-big", "1.1 (big)");
    serve("release-big");
    uint64_t total = 0;
    for (const auto& [name, bytes] : files) total += bytes.size();

    GameUpdater updater;
    std::vector<UpdateState> seen = run(updater);
    std::optional<uint64_t> free = FreeDiskBytes(game.string());
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(seen, (std::vector<UpdateState>{UpdateState::Connecting, UpdateState::Checking, UpdateState::Failed}));
    EXPECT_EQ(updater.failure(), UpdateFailure::NoDiskSpace);
    EXPECT_EQ(updater.errorText(),
              "Not enough disk space: " + FormatMegabytes(total) + " needed, " + FormatMegabytes(*free) + " free");
    EXPECT_EQ(updater.errorText().rfind("Not enough disk space: 34.", 0), 0u) << updater.errorText();
    EXPECT_NE(updater.errorText().find(", 20.0 MB free"), std::string::npos) << updater.errorText();
    EXPECT_EQ(updater.bytesReceived(), 0u);
    EXPECT_FALSE(std::filesystem::exists(game / "update" / "data" / "big.pak.vantor-part"));

    // The retry checks again: with room made, the release comes whole.
    ASSERT_TRUE(disk.resize("64m"));
    run(updater);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(updater.bytesReceived(), total);
    ASSERT_TRUE(updater.installStaged(10));
    expectGameMatchesRelease();
#endif
}

}  // namespace
#endif
