// The scheduler on its own: the request window and how it grows, which range a chunk answers,
// ranges of later files asked for once the current one is, their chunks kept for their turn,
// and ranges taken back from a source that failed being handed out again before new ones.
#include <gtest/gtest.h>

#include "update/chunk_scheduler.h"
#include "update_test_support.h"

namespace {

struct SchedulerTest : ::testing::Test {
    std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
    ScriptedSource source{script};
    std::vector<FileEntry> entries = {
        {"big.pak", 40 * ChunkSize + 5, 0}, {"a", 16384, 0}, {"b", 16384, 0}, {"c", 100, 0}};
    ChunkScheduler scheduler;
    double clock = 100;

    void SetUp() override {
        scheduler.clock = [this] { return clock; };
    }
    std::vector<std::pair<std::string, uint32_t>> askedSince(size_t from) const {
        std::vector<std::pair<std::string, uint32_t>> asked;
        for (size_t i = from; i < script->chunkRequests.size(); ++i)
            asked.emplace_back(script->chunkRequests[i].name, script->chunkRequests[i].offset);
        return asked;
    }
    FileChunk chunkOf(const FileEntry& entry, uint32_t offset) const {
        FileChunk chunk;
        chunk.name = entry.name;
        chunk.fileSize = static_cast<uint32_t>(entry.size);
        chunk.offset = offset;
        chunk.data.assign(std::min<uint64_t>(ChunkSize, entry.size - offset), static_cast<uint8_t>(offset / ChunkSize));
        return chunk;
    }
    ChunkScheduler::Taken answer(const FileEntry& entry, uint32_t offset) {
        FileChunk chunk = chunkOf(entry, offset);
        return scheduler.accept(chunk, entries[scheduler.current()]);
    }
};

TEST_F(SchedulerTest, TheWindowStartsAtFourChunksAndGrowsWithTheAnswers) {
    const FileEntry& big = entries[0];
    scheduler.begin({0}, entries);
    scheduler.requestMore(source, big);
    EXPECT_EQ(scheduler.outstanding(), 4);
    // A chunk out of order answers its own range, and the next request follows the last.
    clock += 0.05;
    ASSERT_EQ(answer(big, 2 * ChunkSize), ChunkScheduler::Taken::Current);
    scheduler.requestMore(source, big);
    EXPECT_EQ(askedSince(4), (std::vector<std::pair<std::string, uint32_t>>{{"big.pak", 4 * ChunkSize}}));
    // Every answer 50 ms after its request, four chunks each round trip: 20 MiB/s over the
    // 50 ms wait, times three, is 3 MiB in flight.
    for (int round = 0; round < 3; ++round) {
        std::vector<uint32_t> offsets;
        for (size_t i = script->answered; i < script->chunkRequests.size(); ++i)
            offsets.push_back(script->chunkRequests[i].offset);
        script->answered = script->chunkRequests.size();
        clock += 0.05;
        for (uint32_t offset : offsets) answer(big, offset);
        scheduler.requestMore(source, big);
    }
    EXPECT_GE(scheduler.outstandingBytes(), 11 * ChunkSize);
    EXPECT_LE(scheduler.outstandingBytes(), 13 * ChunkSize);
}

TEST_F(SchedulerTest, LaterFilesAreAskedForOnceTheCurrentOneIsAndTheirChunksWaitForTheirTurn) {
    std::vector<uint64_t> allowed;
    scheduler.mayAskAhead = [&](uint64_t index) {
        allowed.push_back(index);
        return true;
    };
    scheduler.begin({1, 2, 3}, entries);
    scheduler.requestMore(source, entries[1]);
    EXPECT_EQ(askedSince(0), (std::vector<std::pair<std::string, uint32_t>>{{"a", 0}, {"b", 0}, {"c", 0}}));
    EXPECT_EQ(allowed, (std::vector<uint64_t>{2, 3}));
    // c comes first: kept. a is the current file's; b is current once a is done.
    EXPECT_EQ(answer(entries[3], 0), ChunkScheduler::Taken::Early);
    EXPECT_EQ(answer(entries[1], 0), ChunkScheduler::Taken::Current);
    EXPECT_TRUE(scheduler.fileReceived(entries[1]));
    FileChunk kept;
    EXPECT_FALSE(scheduler.takeEarly(kept)) << "nothing of a was kept";
    scheduler.nextFile();
    scheduler.startFile(0);
    scheduler.requestMore(source, entries[2]);
    EXPECT_EQ(script->chunkRequests.size(), 3u) << "b was asked for already";
    EXPECT_EQ(answer(entries[2], 0), ChunkScheduler::Taken::Current);
    scheduler.nextFile();
    scheduler.startFile(0);
    EXPECT_FALSE(scheduler.fileReceived(entries[3]));
    ASSERT_TRUE(scheduler.takeEarly(kept));
    EXPECT_EQ(kept.name, "c");
    EXPECT_EQ(kept.data.size(), 100u);
    EXPECT_TRUE(scheduler.fileReceived(entries[3]));
    EXPECT_EQ(scheduler.outstanding(), 0);
    // A second answer to c's range is a repeat of the current file; one for a is nobody's.
    EXPECT_EQ(answer(entries[1], 0), ChunkScheduler::Taken::Ignored);
}

// Servers before this launcher keep 64 requests of a peer waiting and drop any more, never
// answering them: however small the files, no more are outstanding.
TEST_F(SchedulerTest, NoMoreThanAnyServerKeepsWaitingAreOutstanding) {
    std::vector<FileEntry> many;
    std::vector<uint64_t> order;
    for (uint64_t i = 0; i < 200; ++i) {
        many.push_back({"f" + std::to_string(i), 100, 0});
        order.push_back(i);
    }
    scheduler.mayAskAhead = [](uint64_t) { return true; };
    scheduler.begin(order, many);
    scheduler.requestMore(source, many[0]);
    EXPECT_EQ(scheduler.outstanding(), 64);
    EXPECT_EQ(script->chunkRequests.size(), 64u);
}

TEST_F(SchedulerTest, AskingAheadStopsAtAFileThatMustWaitForItsTurn) {
    scheduler.mayAskAhead = [](uint64_t index) { return index != 2; };
    scheduler.begin({1, 2, 3}, entries);
    scheduler.requestMore(source, entries[1]);
    EXPECT_EQ(askedSince(0), (std::vector<std::pair<std::string, uint32_t>>{{"a", 0}}));
    // A chunk nobody asked for is not kept.
    EXPECT_EQ(answer(entries[3], 0), ChunkScheduler::Taken::Ignored);
}

TEST_F(SchedulerTest, RangesTakenBackAreHandedOutAgainFirstAndLaterFilesInTheirTurn) {
    scheduler.mayAskAhead = [](uint64_t) { return true; };
    std::vector<FileEntry> two = {{"f", 3 * ChunkSize, 0}, {"g", 100, 0}};
    scheduler.begin({0, 1}, two);
    scheduler.requestMore(source, two[0]);  // f: 0, 1, 2 chunks in; then g
    ASSERT_EQ(script->chunkRequests.size(), 4u);
    FileChunk g = chunkOf(two[1], 0), f1 = chunkOf(two[0], ChunkSize);
    ASSERT_EQ(scheduler.accept(g, two[0]), ChunkScheduler::Taken::Early);
    ASSERT_EQ(scheduler.accept(f1, two[0]), ChunkScheduler::Taken::Current);
    scheduler.takeBack();  // The source failed with 0 and 2 of f outstanding
    EXPECT_EQ(scheduler.outstanding(), 0);
    scheduler.requestMore(source, two[0]);
    EXPECT_EQ(askedSince(4), (std::vector<std::pair<std::string, uint32_t>>{{"f", 0}, {"f", 2 * ChunkSize}, {"g", 0}}));
    EXPECT_FALSE(scheduler.fileReceived(two[0]));
    FileChunk kept;
    EXPECT_FALSE(scheduler.takeEarly(kept));
    scheduler.nextFile();
    scheduler.startFile(0);
    EXPECT_FALSE(scheduler.takeEarly(kept)) << "g's early chunk went with the source";
}

}  // namespace
