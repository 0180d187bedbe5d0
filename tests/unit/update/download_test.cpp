// The download: request pacing (256 KiB, a window of requests, one new request per accepted
// chunk, later files asked for ahead), which chunks are taken, the verification before staging,
// and the failure texts.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/byte_text.h"
#include "tests/support/forwarding_source.h"
#include "tests/support/game_updater_access.h"
#include "update/game_updater.h"
#include "update/part_file.h"
#include "update_test_support.h"

namespace {

struct DownloadTest : ::testing::Test {
    TempFolder game;
    ManualClock clock;
    GameUpdater updater{clock};
    ScriptedRun run;  // The source the run talks to
    // The release as the server holds it. Tests name a file by its index here, the same index that
    // goes into downloadQueue and comes back in installQueue.
    std::vector<ReleaseFile> files;

    // A verified run over a folder that has none of the files: the check ends in the download
    // (or later), with nothing answered yet. spoil may change the release before it is sent.
    void begin(std::vector<ReleaseFile> release, const std::function<void(ScriptedRelease&)>& spoil = {}) {
        std::filesystem::remove_all(game.root / "update");
        checkThenBegin(std::move(release), spoil);
    }

    // The same over the folder as it is.
    void checkThenBegin(std::vector<ReleaseFile> release, const std::function<void(ScriptedRelease&)>& spoil = {}) {
        files = std::move(release);
        run.startChecked(updater, game.folder(), files, spoil);
        for (int steps = 0; updater.state() == UpdateState::Checking && steps < 1000; ++steps) updater.step();
    }

    // Queues a piece of file and lets the run take it.
    void receive(size_t file, uint32_t offset, uint32_t length) {
        run.serve(files[file].name, offset, length);
        updater.step();
    }
    // Answers the outstanding requests one at a time, as the server would, while downloading.
    void serveCurrentFile() {
        while (updater.state() == UpdateState::Downloading && run.script->outstanding() > 0) {
            run.answer(1);
            updater.step();
        }
    }

    // Offsets the run asked for, in order.
    std::vector<uint32_t> askedOffsets() const {
        std::vector<uint32_t> offsets;
        for (const ChunkRequest& request : run.script->chunkRequests) offsets.push_back(request.offset);
        return offsets;
    }

    std::filesystem::path staged(const std::string& name) { return game.root / "update" / name; }

    // Steps while taken-over bytes are hashed (nothing is asked for meanwhile), then answers
    // the requests of the file from `from` to its end, in order.
    void hashThenServe(size_t file, uint32_t from) {
        for (int steps = 0; updater.state() == UpdateState::Downloading && run.script->outstanding() == 0; ++steps) {
            ASSERT_LT(steps, 1000);
            updater.step();
        }
        if (updater.state() != UpdateState::Downloading) return;
        EXPECT_EQ(run.script->chunkRequests[run.script->answered].offset, from);
        size_t size = files[file].bytes.size();
        for (size_t left = (size - from + ChunkSize - 1) / ChunkSize;
             left > 0 && updater.state() == UpdateState::Downloading; --left) {
            run.answer(1);
            updater.step();
        }
    }

    // What an earlier run leaves beside the staged path: the first bytes and the record.
    void leavePart(const ReleaseFile& file, const std::string& bytes, const std::string& digest) {
        // The digest is passed apart from the file, so that a test can leave a record that belongs
        // to a different version of the same name.
        WriteBytes(partPathOf(staged(file.name)), bytes);
        WriteBytes(partRecordPathOf(staged(file.name)), partRecordLine(digest, file.bytes.size(), file.name) + "\n");
    }
};

TEST_F(DownloadTest, EmptyFilesNeedNoRequestAndFinishInOneGo) {
    begin({{"a.txt", ""}, {"dir/b.txt", ""}, {"c.txt", ""}});
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(updater.plan().installQueue, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_TRUE(run.script->chunkRequests.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(staged("dir/b.txt")));
    EXPECT_EQ(std::filesystem::file_size(staged("c.txt")), 0u);
}

TEST_F(DownloadTest, RequestsAreCutAtChunkSize) {
    struct Case {
        size_t size;
        std::vector<uint32_t> offsets;
    } cases[] = {
        {ChunkSize, {0}},
        {ChunkSize + 1, {0, ChunkSize}},
        {1, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        begin({{"f.bin", patternBytes(c.size, static_cast<uint32_t>(c.size))}});
        EXPECT_EQ(askedOffsets(), c.offsets);
        EXPECT_GT(run.script->flushes, 0);
        serveCurrentFile();
        EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
        EXPECT_EQ(ReadBytes(staged("f.bin")), files[0].bytes);
        EXPECT_EQ(updater.bytesReceived(), c.size);
    }
}

TEST_F(DownloadTest, ProgressIsTheShareOfTheBytesToDownload) {
    EXPECT_EQ(updater.downloadProgress(), 0.0f);  // No download yet: no total to divide by
    begin({{"a.pak", patternBytes(2 * ChunkSize, 4)}, {"b.pak", patternBytes(2 * ChunkSize, 5)}});
    EXPECT_EQ(updater.downloadProgress(), 0.0f);
    receive(0, 0, ChunkSize);
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 0.25f);
    receive(0, ChunkSize, ChunkSize);
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 0.5f);
    run.script->answered = run.script->chunkRequests.size() - 2;  // Those two were answered above
    serveCurrentFile();
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 1.0f);

    begin({{"empty.txt", ""}});  // Nothing to fetch: the total stays 0
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(updater.downloadProgress(), 0.0f);
}

// On the test's clock no answer takes any time, so the request window stays at its start.
TEST_F(DownloadTest, TenMegabytesKeepsFourInFlightAndTheNextFileIsAskedForBeforeItsTurn) {
    begin({{"big.pak", patternBytes(10 << 20, 7)}, {"next.pak", patternBytes(5, 8)}});
    EXPECT_EQ(updater.downloadTotal(), (10u << 20) + 5);
    EXPECT_EQ(askedOffsets(), (std::vector<uint32_t>{0, ChunkSize, 2 * ChunkSize, 3 * ChunkSize}));
    for (uint32_t i = 0; i < 40; ++i) {
        run.answer(1);
        updater.step();
        if (i < 36) {
            // Each accepted chunk sends exactly one new request.
            EXPECT_EQ(run.script->outstanding(), 4u);
            EXPECT_EQ(run.script->chunkRequests.back().offset, (i + 4) * ChunkSize);
        } else if (i < 39) {
            // Every range of the first file is asked for: the next one goes out beside them.
            EXPECT_EQ(run.script->outstanding(), 40 - i);
            EXPECT_EQ(run.script->chunkRequests.back().name, "next.pak");
        }
    }
    // The next file is staged after the first, its answer still to come.
    EXPECT_EQ(updater.plan().installQueue, (std::vector<uint64_t>{0}));
    ASSERT_EQ(run.script->outstanding(), 1u);
    EXPECT_EQ(run.script->chunkRequests.back().name, "next.pak");
    EXPECT_FALSE(std::filesystem::exists(staged("big.pak.vantor-part")));
    serveCurrentFile();
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(ReadBytes(staged("big.pak")), files[0].bytes);
}

// Small files are asked for many at a time, each one's chunk kept until its turn; they are
// verified and staged one after the other, in list order, whatever order their chunks came in.
TEST_F(DownloadTest, SmallFilesAreAskedForTogetherAndStagedInListOrder) {
    std::vector<ReleaseFile> small;
    for (int i = 0; i < 20; ++i) small.push_back({"s/" + std::to_string(100 + i), patternBytes(1000 + i, i)});
    begin(small);
    ASSERT_EQ(run.script->chunkRequests.size(), 20u);
    // The last ten come first, then the others.
    std::vector<ChunkRequest> asked = run.script->chunkRequests;
    std::rotate(asked.begin(), asked.begin() + 10, asked.end());
    run.script->chunkRequests = asked;
    run.answer();
    updater.step();
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    std::vector<uint64_t> order(20);
    std::iota(order.begin(), order.end(), 0);
    EXPECT_EQ(updater.plan().installQueue, order);
    for (const ReleaseFile& f : small) EXPECT_EQ(ReadBytes(staged(f.name)), f.bytes) << f.name;
}

// A small file's verdict comes while the next files are written, yet the run fails exactly
// where it would have, had each waited for its own: the first bad file in list order is named,
// the files before it are staged and nothing after it is, even when a later file fails too
// (here its chunk is empty, as a broken copy on the server sends).
TEST_F(DownloadTest, AmongSmallFilesTheFirstBadOneFailsTheRunAndNothingAfterItIsStaged) {
    struct Case {
        const char* what;
        void (*spoil)(ScriptedRelease&);
        UpdateFailure failure;
        bool laterBroken;
    } cases[] = {
        {"quickHash differs", [](ScriptedRelease& r) { r.list.entries[7].quickHash ^= 1; }, UpdateFailure::Damaged,
         false},
        {"digest differs", [](ScriptedRelease& r) { r.signedLines[7].digest[0] ^= 1; }, UpdateFailure::NotSigned,
         false},
        {"and the next is broken", [](ScriptedRelease& r) { r.list.entries[7].quickHash ^= 1; }, UpdateFailure::Damaged,
         true},
    };
    std::vector<ReleaseFile> small;
    for (int i = 0; i < 20; ++i) small.push_back({"s/" + std::to_string(100 + i), patternBytes(1000 + i, i)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(small, c.spoil);
        ASSERT_EQ(run.script->chunkRequests.size(), 20u);
        run.answer(c.laterBroken ? 8 : 20);
        if (c.laterBroken) run.script->chunk("s/108", 0, 1008, {});
        updater.step();
        ASSERT_EQ(updater.state(), UpdateState::Failed);
        EXPECT_EQ(updater.failure(), c.failure);
        EXPECT_NE(updater.errorText().find("(s/107)"), std::string::npos) << updater.errorText();
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(std::filesystem::exists(staged(small[i].name)), i < 7) << i;
            EXPECT_FALSE(std::filesystem::exists(partPathOf(staged(small[i].name)))) << i;
        }
    }
}

// A source whose bytes of s/103 are blamed on a mirror the first time that file fails its checks.
struct BlamedOnce final : ForwardingSource {
    using ForwardingSource::ForwardingSource;
    int* blamed = nullptr;
    bool fileFailedChecks(const std::string& name) override { return name == "s/103" && (*blamed)++ == 0; }
};

void blameOnce(ScriptedRun& run, int& blamed) {
    run.wrapSource = [&blamed](std::unique_ptr<UpdateSource> scripted) -> std::unique_ptr<UpdateSource> {
        auto source = std::make_unique<BlamedOnce>(std::move(scripted));
        source->blamed = &blamed;
        return source;
    };
}

// A file whose bytes came from a mirror and failed its checks is fetched again from its start
// although the files after it were begun meanwhile: they are begun again after it, and every
// file is staged whole, in list order.
TEST_F(DownloadTest, ASmallFileFetchedAgainTakesTheFilesBegunAfterItBackWithIt) {
    int blamed = 0;
    blameOnce(run, blamed);
    std::vector<ReleaseFile> small;
    for (int i = 0; i < 20; ++i) small.push_back({"s/" + std::to_string(100 + i), patternBytes(1000 + i, i)});
    begin(small);
    ASSERT_EQ(updater.state(), UpdateState::Downloading);
    // The mirror's copy of s/103 has one byte changed.
    run.release.served["s/103"][10] ^= 1;
    run.answer();
    run.release.served["s/103"] = small[3].bytes;
    run.serveAll(updater);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(blamed, 1);
    std::vector<uint64_t> order(20);
    std::iota(order.begin(), order.end(), 0);
    EXPECT_EQ(updater.plan().installQueue, order);
    for (const ReleaseFile& f : small) EXPECT_EQ(ReadBytes(staged(f.name)), f.bytes) << f.name;
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 1.0f);
}

// When the download goes back to a file, the answers to ranges of later files asked before may
// still come, after their file is current again and beside the answers to the same ranges asked
// since: their bytes count once, so a file of several pieces ends only once each piece came.
TEST_F(DownloadTest, AnAnswerAskedBeforeTheDownloadWentBackCountsOnce) {
    int blamed = 0;
    blameOnce(run, blamed);
    // The verifier stops after its third verdict until it is let go on: s/103's comes once
    // s/104 is begun.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        int verdicts = 0;
        void letGo() {
            std::lock_guard<std::mutex> hold(lock);
            open = true;
            opened.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    GameUpdaterTestAccess(updater).afterEachVerdict([gate] {
        std::unique_lock<std::mutex> hold(gate->lock);
        if (++gate->verdicts == 3) gate->opened.wait_for(hold, std::chrono::seconds(10), [&] { return gate->open; });
    });
    struct LetGoOnLeaving {
        Gate& gate;
        ~LetGoOnLeaving() { gate.letGo(); }
    } letGoAtTheEnd{*gate};
    std::vector<ReleaseFile> release;
    for (int i = 0; i < 8; ++i) release.push_back({"s/" + std::to_string(100 + i), patternBytes(1000 + i, i)});
    release.push_back({"big.pak", patternBytes(3 * ChunkSize, 9)});
    begin(release);
    ASSERT_EQ(updater.state(), UpdateState::Downloading);
    const size_t askedBefore = run.script->chunkRequests.size();
    ASSERT_EQ(askedBefore, 11u) << "every file, big.pak ahead of its turn";
    // The first four files come, the mirror's copy of s/103 with one byte changed; s/104 is
    // begun, and the answers to the later ranges are late.
    run.release.served["s/103"][10] ^= 1;
    run.answer(4);
    updater.step();
    ASSERT_EQ(run.script->chunkRequests.size(), askedBefore);
    run.release.served["s/103"] = release[3].bytes;
    run.script->answered = askedBefore;
    gate->letGo();
    for (int waits = 0; run.script->chunkRequests.size() == askedBefore && waits < 10000; ++waits) {
        updater.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(updater.state(), UpdateState::Downloading) << updater.errorText();
    ASSERT_EQ(blamed, 1) << "s/103's verdict took the download back to it";
    ASSERT_EQ(run.script->chunkRequests.size(), askedBefore + 8) << "s/103 on, big.pak ahead again";
    // The new answers come but big.pak's last, then the late ones to its first two ranges.
    run.answer(7);
    run.serve("big.pak", 0, ChunkSize);
    run.serve("big.pak", ChunkSize, ChunkSize);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Downloading) << updater.errorText();
    EXPECT_EQ(updater.bytesReceived() + ChunkSize, updater.downloadTotal());
    run.serveAll(updater);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    for (const ReleaseFile& f : release) EXPECT_EQ(ReadBytes(staged(f.name)), f.bytes) << f.name;
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 1.0f);
}

TEST_F(DownloadTest, ChunksOfAnythingButTheCurrentFileAreDropped) {
    begin({{"a.pak", patternBytes(1000, 1)}, {"b.pak", patternBytes(1000, 2)}});
    const std::string& bytes = run.release.served["a.pak"];
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), 1000);
    clock.advance(5);
    run.script->chunk("c.pak", 0, 1000, data);                 // A name not in the list
    run.script->chunk("a.pak", 0, 1001, data);                 // Another size
    run.script->chunk("a.pak", 501, 1000, data.subspan(500));  // Past the end
    updater.step();
    EXPECT_EQ(updater.bytesReceived(), 0u);
    EXPECT_EQ(run.script->chunkRequests.size(), 2u) << "a.pak, and b.pak before its turn";
    // Without anything valid the run ends at the silence time-out: none of them was a sign of life.
    clock.advance(SilenceTimeoutSeconds - 5);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Downloading);
    clock.advance(0.001);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.failure(), UpdateFailure::ServerSilent);
    EXPECT_EQ(updater.errorText(), "The server stopped answering");
    EXPECT_FALSE(run.script->open);
}

TEST_F(DownloadTest, ZeroLengthChunkMeansTheServersCopyIsBroken) {
    begin({{"data/a.pak", patternBytes(1000, 1)}});
    receive(0, 0, 0);
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.failure(), UpdateFailure::BrokenOnServer);
    EXPECT_EQ(updater.errorText(), "The server's copy of data/a.pak is broken: try again later");
    EXPECT_FALSE(std::filesystem::exists(staged("data/a.pak")));
}

TEST_F(DownloadTest, VerificationFailuresStageNothing) {
    struct Case {
        const char* what;
        void (*spoil)(ScriptedRelease&);
        UpdateFailure failure;
        const char* text;
    } cases[] = {
        {"quickHash differs", [](ScriptedRelease& release) { release.list.entries[0].quickHash ^= 1; },
         UpdateFailure::Damaged, "A downloaded file was damaged (a.pak): try again"},
        {"digest differs", [](ScriptedRelease& release) { release.signedLines[0].digest[0] ^= 1; },
         UpdateFailure::NotSigned, "A downloaded file isn't the signed one (a.pak): nothing was installed [EC:D0001]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin({{"a.pak", patternBytes(300000, 3)}}, c.spoil);
        serveCurrentFile();
        EXPECT_EQ(updater.state(), UpdateState::Failed);
        EXPECT_EQ(updater.failure(), c.failure);
        EXPECT_EQ(updater.errorText(), c.text);
        EXPECT_FALSE(std::filesystem::exists(staged("a.pak")));
        EXPECT_FALSE(std::filesystem::exists(staged("a.pak.vantor-part")));
    }
}

// Bytes that come twice (a repeated chunk, or one that overlaps what came) count once: the file
// ends only once every byte of it came, never early with a range left as zero bytes.
TEST_F(DownloadTest, BytesThatComeTwiceCountOnce) {
    std::string bytes = patternBytes(2 * ChunkSize, 6);
    begin({{"y.pak", bytes}});
    receive(0, 0, ChunkSize);
    receive(0, 0, ChunkSize);
    EXPECT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_EQ(updater.bytesReceived(), ChunkSize);
    receive(0, ChunkSize / 2, ChunkSize);
    EXPECT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_EQ(updater.bytesReceived(), ChunkSize + ChunkSize / 2);
    receive(0, ChunkSize, ChunkSize);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(ReadBytes(staged("y.pak")), bytes);
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 1.0f);
}

TEST_F(DownloadTest, OutOfOrderChunksAssembleTheSameFile) {
    std::string bytes = patternBytes(3 * ChunkSize + 10, 11);
    begin({{"o.pak", bytes}});
    receive(0, 2 * ChunkSize, ChunkSize);
    receive(0, 0, ChunkSize);
    receive(0, 3 * ChunkSize, 10);
    receive(0, ChunkSize, ChunkSize);
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(ReadBytes(staged("o.pak")), bytes);
}

TEST_F(DownloadTest, ReadOnlyStagingFolderNamesTheStagedPath) {
    // A file where the staging folder should be stops every staged file, root or not.
    files = {{"data/a.pak", "abc"}};
    WriteBytes(game.root / "update", "not a folder");
    checkThenBegin(files);
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.failure(), UpdateFailure::FolderReadOnly);
    EXPECT_EQ(SlashedPath(updater.errorText()),
              SlashedPath("Couldn't write " + (game.root / "update" / "data" / "a.pak").string() +
                          " (is the folder read-only?)"));
}

TEST_F(DownloadTest, ANameAtTheLengthLimitStillHasATemporaryFile) {
    // 250 bytes leave no room for ".vantor-part" in one file name.
    std::string name = "data/" + std::string(250, 'n');
    begin({{name, patternBytes(1000, 4)}});
    EXPECT_EQ(updater.state(), UpdateState::Downloading) << updater.errorText();
    receive(0, 0, 1000);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(ReadBytes(staged(name)), files[0].bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(game.root / "update" / "data"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(DownloadTest, AnInterruptedFileGoesOnWhereItStopped) {
    std::string bytes = patternBytes(10 * ChunkSize + 77, 9);
    begin({{"big.pak", bytes}});
    for (uint32_t i = 0; i < 6; ++i) receive(0, i * ChunkSize, ChunkSize);
    run.script->lost();  // The connection was lost
    updater.step();
    EXPECT_EQ(updater.failure(), UpdateFailure::LostConnection);
    EXPECT_EQ(std::filesystem::file_size(staged("big.pak.vantor-part")), 6 * ChunkSize);
    EXPECT_EQ(ReadBytes(staged("big.pak.vantor-resume")),
              partRecordLine(contentDigest(bytes), bytes.size(), "big.pak") + "\n");

    checkThenBegin({{"big.pak", bytes}});
    ASSERT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_EQ(updater.downloadTotal(), bytes.size() - 6 * ChunkSize);
    hashThenServe(0, 6 * ChunkSize);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(ReadBytes(staged("big.pak")), bytes);
    EXPECT_EQ(updater.bytesReceived(), bytes.size() - 6 * ChunkSize);
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 1.0f);
    EXPECT_FALSE(std::filesystem::exists(staged("big.pak.vantor-part")));
    EXPECT_FALSE(std::filesystem::exists(staged("big.pak.vantor-resume")));

    // Pieces out of order leave nothing to go on with.
    begin({{"big.pak", bytes}});
    receive(0, ChunkSize, ChunkSize);
    receive(0, 0, ChunkSize);
    run.script->lost();
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_FALSE(std::filesystem::exists(staged("big.pak.vantor-part")));
    EXPECT_FALSE(std::filesystem::exists(staged("big.pak.vantor-resume")));
}

TEST_F(DownloadTest, TakenOverBytesThatFailAreFetchedAgainWithNothingShown) {
    ReleaseFile file{"big.pak", patternBytes(5 * ChunkSize + 3, 10)};
    std::string damaged = file.bytes.substr(0, 3 * ChunkSize);
    damaged[1000] ^= 1;
    leavePart(file, damaged, contentDigest(file.bytes));
    checkThenBegin({file});
    size_t firstRun = run.script->chunkRequests.size();
    hashThenServe(0, 3 * ChunkSize);
    // The whole file failed its checks: it starts again from its first byte.
    ASSERT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_EQ(updater.errorText(), "");
    EXPECT_EQ(updater.failure(), UpdateFailure::None);
    std::vector<uint32_t> asked = askedOffsets();
    EXPECT_EQ(std::vector<uint32_t>(asked.begin() + firstRun + 3, asked.end()),
              (std::vector<uint32_t>{0, ChunkSize, 2 * ChunkSize, 3 * ChunkSize}));
    serveCurrentFile();
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(ReadBytes(staged("big.pak")), file.bytes);
    EXPECT_EQ(updater.bytesReceived(), 2 * file.bytes.size() - 3 * ChunkSize);
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 1.0f);
}

TEST_F(DownloadTest, OnlyTheSameSignedEntrysBytesAreTakenOver) {
    TempFolder elsewhere;
    ReleaseFile file{"a/big.pak", patternBytes(3 * ChunkSize + 5, 11)};
    // The start ends ten bytes into the second chunk, so requests must go on from the exact byte
    // held and not from a multiple of ChunkSize.
    std::string digest = contentDigest(file.bytes), start = file.bytes.substr(0, ChunkSize + 10);
    struct Case {
        const char* what;
        // These lambdas capture the test's locals, which a plain function pointer can't do. They
        // run inside the loop, while those locals are still alive.
        std::function<void()> leave;
        uint64_t held;
    } cases[] = {
        {"the same entry", [&] { leavePart(file, start, digest); }, start.size()},
        {"all of it", [&] { leavePart(file, file.bytes, digest); }, file.bytes.size()},
        {"an entry of another digest", [&] { leavePart(file, start, contentDigest(std::string("old"))); }, 0},
        {"no record", [&] { WriteBytes(partPathOf(staged(file.name)), start); }, 0},
        {"longer than the file", [&] { leavePart(file, file.bytes + "x", digest); }, 0},
#ifndef _WIN32  // the Windows C++ runtime here cannot make symbolic links
        {"a link under the part name",
         [&] {
             WriteBytes(elsewhere.root / "start", start);
             // The record is right and the link leads to a correct start of the file, so being a
             // link is the only reason left to refuse it.
             leavePart(file, "", digest);
             std::filesystem::remove(partPathOf(staged(file.name)));
             std::filesystem::create_symlink(elsewhere.root / "start", partPathOf(staged(file.name)));
         },
         0},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left or staged, so that each case finds just its own
        // leftovers.
        std::filesystem::remove_all(game.root / "update");
        c.leave();
        checkThenBegin({file});
        ASSERT_EQ(updater.state(), UpdateState::Downloading);
        EXPECT_EQ(updater.downloadTotal(), file.bytes.size() - c.held);
        // When the whole file was held, offset starts at its size and no chunk is served: the
        // hashing steps alone must finish the file.
        hashThenServe(0, static_cast<uint32_t>(c.held));
        ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
        EXPECT_EQ(ReadBytes(staged(file.name)), file.bytes);
        EXPECT_EQ(updater.bytesReceived(), file.bytes.size() - c.held);
    }
#ifndef _WIN32
    // The link's target lies outside the game folder and must keep its content: neither the
    // takeover nor the new download may write through the link.
    EXPECT_EQ(ReadBytes(elsewhere.root / "start"), start);
#endif
}

TEST_F(DownloadTest, ALinkLeftUnderTheTemporaryNameIsNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows C++ runtime here cannot make symbolic links";
#endif
    TempFolder elsewhere;
    WriteBytes(elsewhere.root / "precious.txt", "not the updater's");
    std::filesystem::create_directories(game.root / "update");
    std::filesystem::create_symlink(elsewhere.root / "precious.txt", game.root / "update" / "a.pak.vantor-part");
    files = {{"a.pak", patternBytes(1000, 5)}};
    checkThenBegin(files);
    receive(0, 0, 1000);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(ReadBytes(elsewhere.root / "precious.txt"), "not the updater's");
    EXPECT_EQ(ReadBytes(staged("a.pak")), files[0].bytes);
}

TEST_F(DownloadTest, NothingIsFetchedThatTheDiskCannotHold) {
    // What the download needs: the files to fetch less what part files hold of them.
    ReleaseFile big{"big.pak", patternBytes(3 * ChunkSize, 12)}, small{"small.pak", patternBytes(1000, 13)};
    const uint64_t whole = big.bytes.size() + small.bytes.size(), held = ChunkSize + 100;
    struct Case {
        const char* what;
        bool leaveHeld;
        std::optional<uint64_t> free;
        bool fetches;
    } cases[] = {
        {"one byte short", false, whole - 1, false},
        {"exactly enough", false, whole, true},
        {"held bytes are not needed again", true, whole - held, true},
        {"held bytes, one byte short", true, whole - held - 1, false},
        {"the system cannot tell", false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run.script->lost();  // The run before ends (its empty part file goes)
        updater.step();
        std::filesystem::remove_all(game.root / "update");
        if (c.leaveHeld) leavePart(big, big.bytes.substr(0, held), contentDigest(big.bytes));
        std::string askedFor;
        updater.freeDiskBytes = [&](const std::string& folder) {
            askedFor = folder;
            return c.free;
        };
        checkThenBegin({big, small});
        EXPECT_EQ(askedFor, game.folder());
        if (c.fetches) {
            EXPECT_EQ(updater.state(), UpdateState::Downloading) << updater.errorText();
            continue;
        }
        EXPECT_EQ(updater.state(), UpdateState::Failed);
        EXPECT_EQ(updater.failure(), UpdateFailure::NoDiskSpace);
        EXPECT_EQ(updater.errorText(), "Not enough disk space: " + FormatMegabytes(whole - (c.leaveHeld ? held : 0)) +
                                           " needed, " + FormatMegabytes(*c.free) + " free");
        EXPECT_TRUE(run.script->chunkRequests.empty());
        EXPECT_FALSE(run.script->open);
        EXPECT_FALSE(std::filesystem::exists(staged("small.pak.vantor-part")));
        // The bytes an earlier run left stay for a run that has the room.
        EXPECT_EQ(std::filesystem::exists(staged("big.pak.vantor-part")), c.leaveHeld);
    }
    // The text as a player reads it, with the figures the progress view writes.
    EXPECT_EQ(failureText(UpdateError{UpdateFailure::NoDiskSpace, {}, 32 << 20, 20 << 20}),
              "Not enough disk space: 32.0 MB needed, 20.0 MB free");
}

}  // namespace

namespace {

TEST(PartFile, PassesItsBytesToTheVerifierAndCommitsOnlyWhenAsked) {
    TempFolder game;
    std::string bytes = patternBytes(5 * ChunkSize + 123, 21);
    // In order, and with a piece written twice out of order: read back whole at the end.
    for (bool outOfOrder : {false, true}) {
        SCOPED_TRACE(outOfOrder);
        Verifier verifier;
        const std::string name = outOfOrder ? "y.pak" : "x.pak";
        PartFile part;
        FileExpectation expected{bytes.size(), quickHash(bytes), contentDigest(bytes)};
        ASSERT_TRUE(part.open(game.root / "update" / name, expected, verifier, 7));
        EXPECT_TRUE(std::filesystem::exists(game.root / "update" / (name + ".vantor-part")));
        const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
        for (size_t offset = 0; offset < bytes.size(); offset += ChunkSize) {
            size_t length = std::min<size_t>(ChunkSize, bytes.size() - offset);
            ASSERT_TRUE(part.write(offset, {data + offset, length}));
            if (outOfOrder && offset == ChunkSize) {
                ASSERT_TRUE(part.write(0, {data, ChunkSize}));
            }
        }
        ASSERT_TRUE(part.finish());
        Verifier::Result result;
        ASSERT_TRUE(verifier.wait(result));
        EXPECT_EQ(result.tag, 7u);
        EXPECT_EQ(result.verdict, Verdict::Whole);
        EXPECT_FALSE(std::filesystem::exists(game.root / "update" / name));  // Not before commit
        ASSERT_TRUE(part.commit());
        EXPECT_EQ(ReadBytes(game.root / "update" / name), bytes);
        EXPECT_FALSE(std::filesystem::exists(game.root / "update" / (name + ".vantor-part")));
    }
}

}  // namespace
