// The download: request pacing (256 KiB, four in flight, one new request per accepted chunk),
// which chunks are taken, the verification before staging, and the failure texts.
#include <functional>

#include <gtest/gtest.h>

#include "update/game_updater.h"
#include "update_test_support.h"

namespace {

// Drives the updater's download by hand: a test plays the server by passing chunks to
// receiveChunk, and moves time by advancing the manual clock. begin() enters straight at the
// download with a queue filled by hand, while checkThenBegin() lets the check run first, so bytes
// left by an earlier run can be taken over. Both fill files, from which piece() cuts its answers,
// so files must be set before piece() is called. gtest builds a new fixture for each TEST_F, but
// several tests start more than one run on the same updater, in the same folder.
struct DownloadTest : ::testing::Test {
    TempFolder game;
    ManualClock clock;
    // Members are built in the order they are declared, so clock has to stand above updater, and
    // updater above access.
    GameUpdater updater{clock};
    GameUpdaterTestAccess access{updater};  // The run's inner steps and fields
    // The release as the server holds it. Tests name a file by its index here, the same index that
    // goes into downloadQueue and comes back in installQueue.
    std::vector<ReleaseFile> files;

    // A verified run whose check found every file missing: the download begins.
    void begin(std::vector<ReleaseFile> release) {
        files = std::move(release);
        prepareCheckedRun(updater, game.folder(), files);
        for (size_t i = 0; i < files.size(); ++i) access.run().downloadQueue.push_back(i);
        // With the index past the last entry there is nothing left to check, which matches a queue
        // that already holds all the files.
        access.run().nextCheck = files.size();
        access.run().lastActivity = clock.now();  // The last entry checked just now
        access.beginDownload();
    }

    // Builds the server's answer for one range, with the true name and total size. The range isn't
    // checked against the file, so offset + length must not pass its end; a test that wants a bad
    // chunk makes a valid one and then changes a field.
    FileChunk piece(size_t file, uint32_t offset, uint32_t length) {
        FileChunk chunk;
        chunk.name = files[file].name;
        chunk.offset = offset;
        chunk.fileSize = static_cast<uint32_t>(files[file].bytes.size());
        chunk.data.assign(files[file].bytes.begin() + offset, files[file].bytes.begin() + offset + length);
        return chunk;
    }

    // Answers the current file's outstanding requests in order, as the server would.
    void serveCurrentFile(size_t file) {
        uint32_t offset = 0;
        uint32_t size = static_cast<uint32_t>(files[file].bytes.size());
        // A failure part way moves the state out of Downloading and ends the loop, so the caller
        // sees the first error and no further chunks are fed in.
        while (updater.state() == UpdateState::Downloading && offset < size) {
            uint32_t length = std::min<uint32_t>(ChunkSize, size - offset);
            access.receiveChunk(piece(file, offset, length));
            offset += length;
        }
    }

    std::filesystem::path staged(const std::string& name) { return game.root / "update" / name; }

    // A verified run over these files whose check runs as it would, up to the download.
    void checkThenBegin(std::vector<ReleaseFile> release) {
        // The download queue isn't filled here, unlike in begin(): the check itself decides what
        // to fetch and what can be kept from an earlier run.
        files = std::move(release);
        prepareCheckedRun(updater, game.folder(), files);
        while (updater.state() == UpdateState::Checking) access.checkNextEntry();
    }

    // Steps while taken-over bytes are hashed (nothing is asked for meanwhile), then answers
    // every request of the current file from `from` on, in order.
    void hashThenServe(size_t file, uint32_t from) {
        // The zero requests matter because the bytes held may still prove wrong. Only after the
        // flag clears are chunks served, starting at the first byte that wasn't held.
        while (access.run().hashingHeld) {
            EXPECT_EQ(access.run().requestsInFlight, 0);
            updater.step();
        }
        uint32_t size = static_cast<uint32_t>(files[file].bytes.size());
        for (uint32_t offset = from; updater.state() == UpdateState::Downloading && offset < size;) {
            uint32_t length = std::min<uint32_t>(ChunkSize, size - offset);
            access.receiveChunk(piece(file, offset, length));
            offset += length;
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
    // No chunk was handed over, so begin() alone must carry the run through all three files. An
    // empty file that waited for an answer would leave the run in Downloading.
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(access.run().installQueue, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(access.run().requestsInFlight, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(staged("dir/b.txt")));
    EXPECT_EQ(std::filesystem::file_size(staged("c.txt")), 0u);
}

// Tries the sizes around the boundary. ChunkSize + 1 needs a second request, at offset ChunkSize,
// for a single byte, while exactly ChunkSize must not produce an empty second one.
TEST_F(DownloadTest, RequestsAreCutAtChunkSize) {
    struct Case {
        size_t size;
        int requests;
        uint32_t lastOffset;
    } cases[] = {
        {ChunkSize, 1, 0},
        {ChunkSize + 1, 2, ChunkSize},
        {1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        begin({{"f.bin", patternBytes(c.size, static_cast<uint32_t>(c.size))}});
        EXPECT_EQ(access.run().requestsInFlight, c.requests);
        // All the requests fit within the four allowed in flight, so the whole file has been asked
        // for before the first answer.
        EXPECT_EQ(access.run().nextRequestOffset, c.size);
        uint32_t offset = 0;
        for (int i = 0; i < c.requests; ++i) {
            uint32_t length = std::min<uint32_t>(ChunkSize, static_cast<uint32_t>(c.size) - offset);
            EXPECT_EQ(offset == c.lastOffset, i == c.requests - 1);
            access.receiveChunk(piece(0, offset, length));
            offset += length;
        }
        EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
        EXPECT_EQ(ReadBytes(staged("f.bin")), files[0].bytes);
        // The loop reuses one updater, so this also shows that the count starts again from zero
        // with each run.
        EXPECT_EQ(updater.bytesReceived(), c.size);
    }
}

TEST_F(DownloadTest, ProgressIsTheShareOfTheBytesToDownload) {
    EXPECT_EQ(updater.downloadProgress(), 0.0f);  // No download yet: no total to divide by
    // The two files make four chunks in all, so each chunk accepted is worth 0.25, and the share
    // runs on across the file boundary instead of starting again with b.pak.
    begin({{"a.pak", patternBytes(2 * ChunkSize, 4)}, {"b.pak", patternBytes(2 * ChunkSize, 5)}});
    EXPECT_EQ(updater.downloadProgress(), 0.0f);
    access.receiveChunk(piece(0, 0, ChunkSize));
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 0.25f);
    access.receiveChunk(piece(0, ChunkSize, ChunkSize));
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 0.5f);
    serveCurrentFile(1);
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_FLOAT_EQ(updater.downloadProgress(), 1.0f);

    begin({{"empty.txt", ""}});  // Nothing to fetch: the total stays 0
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(updater.downloadProgress(), 0.0f);
}

TEST_F(DownloadTest, TenMegabytesKeepsFourInFlight) {
    // 10 MiB is 40 chunks. Four are requested at once, and the last 36 go out one at a time as
    // answers arrive. The five-byte second file shows when the updater moves on.
    begin({{"big.pak", patternBytes(10 << 20, 7)}, {"next.pak", patternBytes(5, 8)}});
    EXPECT_EQ(updater.downloadTotal(), (10u << 20) + 5);
    EXPECT_EQ(access.run().requestsInFlight, 4);
    EXPECT_EQ(access.run().nextRequestOffset, 4 * ChunkSize);
    for (uint32_t i = 0; i < 40; ++i) {
        access.receiveChunk(piece(0, i * ChunkSize, ChunkSize));
        if (i < 36) {
            // Each accepted chunk sends exactly one new request.
            EXPECT_EQ(access.run().requestsInFlight, 4);
            // After chunk i, i + 1 answers are in and four more are outstanding, so the next
            // offset is (i + 5) chunks. At i = 35 that is 40 chunks, the end of the file, and from
            // then on the number in flight falls: 3 after i = 36, 0 after i = 39 if no other file
            // followed.
            EXPECT_EQ(access.run().nextRequestOffset, (i + 5) * ChunkSize);
        } else if (i < 39) {
            EXPECT_EQ(access.run().requestsInFlight, static_cast<int32_t>(39 - i));
        }
    }
    // The next file's requests start only once the first is staged.
    EXPECT_EQ(access.run().installQueue, (std::vector<uint64_t>{0}));
    EXPECT_EQ(access.run().currentDownload, 1u);
    // This one request belongs to next.pak, which fits in a single chunk. That is why the loop
    // makes no check after chunk 39.
    EXPECT_EQ(access.run().requestsInFlight, 1);
    EXPECT_FALSE(std::filesystem::exists(staged("big.pak.vantor-part")));
    serveCurrentFile(1);
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(ReadBytes(staged("big.pak")), files[0].bytes);
}

TEST_F(DownloadTest, ChunksOfAnythingButTheCurrentFileAreDropped) {
    begin({{"a.pak", patternBytes(1000, 1)}, {"b.pak", patternBytes(1000, 2)}});
    // Each of the three chunks breaks one rule and is otherwise valid. The last claims bytes 501
    // to 1001 of a 1000-byte file, so it is the end of the range that has to be tested, not just
    // its start.
    FileChunk wrongName = piece(0, 0, 1000);
    wrongName.name = "b.pak";
    FileChunk wrongSize = piece(0, 0, 1000);
    wrongSize.fileSize = 1001;
    FileChunk pastTheEnd = piece(0, 500, 500);
    pastTheEnd.offset = 501;
    clock.advance(5);
    for (const FileChunk& chunk : {wrongName, wrongSize, pastTheEnd}) {
        access.receiveChunk(chunk);
        EXPECT_EQ(updater.bytesReceived(), 0u);
        EXPECT_EQ(access.run().receivedOfFile, 0u);
        EXPECT_EQ(access.run().requestsInFlight, 1);
        // The clock moved five seconds before the chunks came, so lastActivity would equal now if
        // a dropped chunk had refreshed it. Rejected chunks must not keep a run alive.
        EXPECT_LT(access.run().lastActivity, clock.now());
    }
    // Without anything valid the run ends at the silence time-out (the step applies it).
    clock.advance(SilenceTimeoutSeconds - 5);
    // Exactly SilenceTimeoutSeconds have passed since begin(), and the run still goes on. The
    // limit has to be exceeded, which the extra millisecond below does.
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Downloading);
    clock.advance(0.001);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(), "The server stopped answering");
}

TEST_F(DownloadTest, ZeroLengthChunkMeansTheServersCopyIsBroken) {
    begin({{"data/a.pak", patternBytes(1000, 1)}});
    // Name, size and offset are right and only the data is empty. Unlike the mismatched chunks,
    // which are dropped while the run waits on, this answer ends the run at once.
    access.receiveChunk(piece(0, 0, 0));
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(), "The server's copy of data/a.pak is broken: try again later");
    EXPECT_FALSE(std::filesystem::exists(staged("data/a.pak")));
}

// Two checks guard staging, and each has its own text: quickHash against the release list, then
// the digest against the signed entry. The last two cases leave quickHash correct, so the failure
// can come only from the signed side.
TEST_F(DownloadTest, VerificationFailuresStageNothing) {
    struct Case {
        const char* what;
        void (*spoil)(GameUpdaterTestAccess::Run&);
        const char* text;
    } cases[] = {
        {"quickHash differs", [](GameUpdaterTestAccess::Run& run) { run.list.entries[0].quickHash ^= 1; },
         "A downloaded file was damaged (a.pak): try again"},
        {"digest differs", [](GameUpdaterTestAccess::Run& run) { run.signedEntries[0].digest[0] ^= 1; },
         "A downloaded file isn't the signed one (a.pak): nothing was installed [EC:D0001]"},
        {"no signed entry", [](GameUpdaterTestAccess::Run& run) { run.signedEntries.clear(); },
         "A downloaded file isn't the signed one (a.pak): nothing was installed [EC:D0001]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files = {{"a.pak", patternBytes(300000, 3)}};
        // begin() can't be used here, because the expected values have to be spoiled after the run
        // is prepared and before the download starts.
        prepareCheckedRun(updater, game.folder(), files);
        c.spoil(access.run());
        access.run().downloadQueue = {0};
        access.beginDownload();
        // 300000 bytes take two chunks, 262144 and 37856. The checks cover the whole file, so the
        // error comes with the second.
        serveCurrentFile(0);
        EXPECT_EQ(updater.state(), UpdateState::Failed);
        EXPECT_EQ(updater.errorText(), c.text);
        EXPECT_FALSE(std::filesystem::exists(staged("a.pak")));
        EXPECT_FALSE(std::filesystem::exists(staged("a.pak.vantor-part")));
    }
}

// A file counts as complete when the bytes received add up to its size, whichever ranges they
// covered. Two copies of the first chunk add up to 2 * ChunkSize, so the second half is never
// written and reads as zeros.
TEST_F(DownloadTest, DuplicateChunksCountTwiceAndLeaveZeros) {
    // The second half is zero bytes, so a file that never receives it still verifies.
    std::string bytes = patternBytes(ChunkSize, 5) + std::string(ChunkSize, '\0');
    begin({{"z.pak", bytes}});
    access.receiveChunk(piece(0, 0, ChunkSize));
    access.receiveChunk(piece(0, 0, ChunkSize));
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(ReadBytes(staged("z.pak")), bytes);

    std::string other = patternBytes(2 * ChunkSize, 6);
    begin({{"y.pak", other}});
    access.receiveChunk(piece(0, 0, ChunkSize));
    access.receiveChunk(piece(0, 0, ChunkSize));
    // The same two chunks end this file too, but its second half isn't zeros, so the hash over the
    // whole file catches the gap.
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(), "A downloaded file was damaged (y.pak): try again");
}

TEST_F(DownloadTest, OutOfOrderChunksAssembleTheSameFile) {
    std::string bytes = patternBytes(3 * ChunkSize + 10, 11);
    begin({{"o.pak", bytes}});
    // The chunks come in the order 2, 0, 3, 1, each written at its own offset. The ten-byte tail
    // arrives third and must not be taken for the end of the file.
    access.receiveChunk(piece(0, 2 * ChunkSize, ChunkSize));
    access.receiveChunk(piece(0, 0, ChunkSize));
    access.receiveChunk(piece(0, 3 * ChunkSize, 10));
    access.receiveChunk(piece(0, ChunkSize, ChunkSize));
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(ReadBytes(staged("o.pak")), bytes);
}

TEST_F(DownloadTest, ReadOnlyStagingFolderNamesTheStagedPath) {
    // A file where the staging folder should be stops every staged file, root or not.
    WriteBytes(game.root / "update", "not a folder");
    begin({{"data/a.pak", "abc"}});
    // The run has failed before any chunk was handed over, so the place on disk is tried as the
    // download begins. The text gives the staged path, not the temporary one.
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(SlashedPath(updater.errorText()),
              SlashedPath("Couldn't write " + (game.root / "update" / "data" / "a.pak").string() +
                          " (is the folder read-only?)"));
}

TEST_F(DownloadTest, ANameAtTheLengthLimitStillHasATemporaryFile) {
    // 250 bytes leave no room for ".vantor-part" in one file name.
    std::string name = "data/" + std::string(250, 'n');
    // The suffix has 12 characters, and 250 + 12 is more than the 255 that common file systems
    // allow for one name. The temporary file therefore needs another name here.
    begin({{name, patternBytes(1000, 4)}});
    EXPECT_EQ(updater.state(), UpdateState::Downloading) << updater.errorText();
    access.receiveChunk(piece(0, 0, 1000));
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(ReadBytes(staged(name)), files[0].bytes);
    // A single entry in the folder means that only the staged file is left, whatever the temporary
    // file was called.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(game.root / "update" / "data"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(DownloadTest, AnInterruptedFileGoesOnWhereItStopped) {
    std::string bytes = patternBytes(10 * ChunkSize + 77, 9);
    begin({{"big.pak", bytes}});
    for (uint32_t i = 0; i < 6; ++i) access.receiveChunk(piece(0, i * ChunkSize, ChunkSize));
    access.enter(UpdateState::Failed);  // The connection was lost
    // The six chunks came in order, so the part kept is an unbroken start of the file. Its length
    // alone tells the next run where to go on, and the record says which file it belongs to.
    EXPECT_EQ(std::filesystem::file_size(staged("big.pak.vantor-part")), 6 * ChunkSize);
    EXPECT_EQ(ReadBytes(staged("big.pak.vantor-resume")),
              partRecordLine(contentDigest(bytes), bytes.size(), "big.pak") + "\n");

    checkThenBegin({{"big.pak", bytes}});
    ASSERT_EQ(updater.state(), UpdateState::Downloading);
    // Bytes taken over count neither in the total nor as received: here 4 * ChunkSize + 77 remain
    // to be fetched. Both sides leave them out, so progress still ends at 1.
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
    // Together the two chunks cover the first 2 * ChunkSize bytes without a gap, yet nothing is
    // kept, because they didn't arrive in order.
    access.receiveChunk(piece(0, ChunkSize, ChunkSize));
    access.receiveChunk(piece(0, 0, ChunkSize));
    access.enter(UpdateState::Failed);
    EXPECT_FALSE(std::filesystem::exists(staged("big.pak.vantor-part")));
    EXPECT_FALSE(std::filesystem::exists(staged("big.pak.vantor-resume")));
}

TEST_F(DownloadTest, TakenOverBytesThatFailAreFetchedAgainWithNothingShown) {
    ReleaseFile file{"big.pak", patternBytes(5 * ChunkSize + 3, 10)};
    std::string damaged = file.bytes.substr(0, 3 * ChunkSize);
    // One changed bit in the first chunk, under a record that is correct. The record can't reveal
    // it, so the damage shows only when the finished file is checked.
    damaged[1000] ^= 1;
    leavePart(file, damaged, contentDigest(file.bytes));
    checkThenBegin({file});
    hashThenServe(0, 3 * ChunkSize);
    // The whole file failed its checks: it starts again from its first byte.
    ASSERT_EQ(updater.state(), UpdateState::Downloading);
    EXPECT_EQ(updater.errorText(), "");
    // Four requests are out again, counted from offset 0, so none of the held bytes are used a
    // second time.
    EXPECT_EQ(access.run().nextRequestOffset, 4 * ChunkSize);
    hashThenServe(0, 0);
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(ReadBytes(staged("big.pak")), file.bytes);
    // The first try fetched the missing 2 * ChunkSize + 3 bytes and the second the whole 5 *
    // ChunkSize + 3. That makes 7 * ChunkSize + 6, which is what the formula gives.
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
    // The link takes the very name the download will open for writing. Followed, it would send the
    // 1000 bytes into precious.txt, outside the game folder.
    std::filesystem::create_symlink(elsewhere.root / "precious.txt", game.root / "update" / "a.pak.vantor-part");
    begin({{"a.pak", patternBytes(1000, 5)}});
    access.receiveChunk(piece(0, 0, 1000));
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_EQ(ReadBytes(elsewhere.root / "precious.txt"), "not the updater's");
    EXPECT_EQ(ReadBytes(staged("a.pak")), files[0].bytes);
}

}  // namespace

namespace {

// Uses PartFile without the updater, in the order it needs: open, write, finish, commit. Hashing
// may lag behind writing, and the result must not depend on how it was sliced.
TEST(PartFile, HashesInAnySlicesMatchTheWholeFile) {
    TempFolder game;
    std::string bytes = patternBytes(5 * ChunkSize + 123, 21);
    PartFile part;
    ASSERT_TRUE(part.open(game.root / "update" / "x.pak", bytes.size()));
    EXPECT_TRUE(std::filesystem::exists(game.root / "update" / "x.pak.vantor-part"));
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t offset = 0; offset < bytes.size(); offset += ChunkSize) {
        size_t length = std::min<size_t>(ChunkSize, bytes.size() - offset);
        ASSERT_TRUE(part.write(offset, {data + offset, length}));
        part.hashPending(10007);  // Odd slices, as the idle time allows
    }
    // Six writes with a slice of 10007 bytes after each cover about 60000 of the 1310843 bytes, so
    // most of the hashing is still to do. finish() has to catch up before it can give the two
    // hashes.
    EXPECT_TRUE(part.hashBacklog());
    uint64_t quick = 0;
    std::string digest;
    ASSERT_TRUE(part.finish(quick, digest));
    EXPECT_EQ(quick, quickHash(bytes));
    EXPECT_EQ(digest, contentDigest(bytes));
    EXPECT_FALSE(std::filesystem::exists(game.root / "update" / "x.pak"));  // Not before commit
    // finish() only hands back the hashes, so the caller can compare them while the data still has
    // its temporary name. commit() then puts it under the final one.
    ASSERT_TRUE(part.commit());
    EXPECT_EQ(ReadBytes(game.root / "update" / "x.pak"), bytes);
    EXPECT_FALSE(std::filesystem::exists(game.root / "update" / "x.pak.vantor-part"));
}

}  // namespace
