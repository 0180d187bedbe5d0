// The scheduler on its own: the window, which range a chunk answers, and ranges taken back from
// a source that failed being handed out again before new ones.
#include <gtest/gtest.h>

#include "update/chunk_scheduler.h"
#include "update_test_support.h"

namespace {

struct SchedulerTest : ::testing::Test {
    std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
    ScriptedSource source{script};
    FileEntry entry{"big.pak", 10 * ChunkSize + 5, 0};
    ChunkScheduler scheduler;

    std::vector<uint32_t> askedSince(size_t from) const {
        std::vector<uint32_t> offsets;
        for (size_t i = from; i < script->chunkRequests.size(); ++i) offsets.push_back(script->chunkRequests[i].offset);
        return offsets;
    }
    FileChunk chunkAt(uint32_t offset) const {
        FileChunk chunk;
        chunk.name = entry.name;
        chunk.fileSize = entry.size;
        chunk.offset = offset;
        chunk.data.resize(std::min<uint32_t>(ChunkSize, entry.size - offset));
        return chunk;
    }
};

TEST_F(SchedulerTest, AWiderWindowKeepsMoreOutstanding) {
    scheduler.window = 6;
    scheduler.begin({0});
    scheduler.requestMore(source, entry);
    EXPECT_EQ(scheduler.outstanding(), 6);
    EXPECT_EQ(askedSince(0),
              (std::vector<uint32_t>{0, ChunkSize, 2 * ChunkSize, 3 * ChunkSize, 4 * ChunkSize, 5 * ChunkSize}));
    // A chunk out of order answers its own range, and the next request follows the last.
    ASSERT_TRUE(scheduler.accept(chunkAt(3 * ChunkSize), entry));
    scheduler.requestMore(source, entry);
    EXPECT_EQ(askedSince(6), (std::vector<uint32_t>{6 * ChunkSize}));
    EXPECT_EQ(scheduler.outstanding(), 6);
}

TEST_F(SchedulerTest, RangesTakenBackAreHandedOutAgainFirst) {
    scheduler.begin({0});
    scheduler.requestMore(source, entry);  // 0, 1, 2, 3 chunks in
    ASSERT_TRUE(scheduler.accept(chunkAt(ChunkSize), entry));
    scheduler.takeBack();  // The source failed with 0, 2 and 3 outstanding
    EXPECT_EQ(scheduler.outstanding(), 0);
    scheduler.requestMore(source, entry);
    EXPECT_EQ(askedSince(4), (std::vector<uint32_t>{0, 2 * ChunkSize, 3 * ChunkSize, 4 * ChunkSize}));
    EXPECT_FALSE(scheduler.fileReceived(entry));
}

}  // namespace
