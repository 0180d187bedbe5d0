// Objects fetched by digest: asked for once, within the window, put together from pieces, and
// refused when they are not what their digest names; and chunks found where the launcher holds
// them, never trusted without reading them back.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/temp_folder.h"
#include "update/chunk_object.h"
#include "update/local_chunks.h"
#include "update/object_fetch.h"
#include "update_test_support.h"

namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Asked {
    std::vector<std::pair<ChunkDigest, uint32_t>> requests;
    std::function<void(const ChunkDigest&, uint32_t)> ask() {
        return [this](const ChunkDigest& d, uint32_t offset) { requests.emplace_back(d, offset); };
    }
};

ObjectData PieceOf(const ChunkDigest& digest, const std::vector<uint8_t>& object, uint32_t offset) {
    ObjectData piece;
    piece.digest = digest;
    piece.offset = offset;
    piece.objectSize = static_cast<uint32_t>(object.size());
    size_t length = std::min<size_t>(ChunkSize, object.size() - offset);
    piece.data.assign(object.begin() + offset, object.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return piece;
}

}  // namespace

TEST(ObjectFetch, AsksOnceWithinItsWindowAndPutsPiecesTogether) {
    std::string noise = patternBytes(MaxChunkBytes, 3);  // stored: one byte over a piece with its header
    ChunkDigest digest = digestOfBytes(bytesOf(noise));
    std::vector<uint8_t> object = encodeChunkObject(bytesOf(noise));
    ASSERT_GT(object.size(), ChunkSize);

    ObjectFetch fetch;
    fetch.window = 2;
    Asked asked;
    fetch.want(digest, MaxChunkBytes);
    fetch.want(digest, MaxChunkBytes);  // a second file holding the same chunk
    ChunkDigest other1{}, other2{};
    other1[0] = 1, other2[0] = 2;
    fetch.want(other1, 100);
    fetch.want(other2, 100);
    fetch.requestMore(asked.ask());
    // Both pieces of the chunk at once: asked for only once the first came, the second would
    // come after everything asked meanwhile, which would wait for it in memory.
    using Request = std::pair<ChunkDigest, uint32_t>;
    EXPECT_EQ(asked.requests, (std::vector<Request>{{digest, 0u}, {digest, ChunkSize}, {other1, 0u}}));

    ChunkDigest got{};
    std::vector<uint8_t> raw;
    EXPECT_EQ(fetch.take(PieceOf(digest, object, ChunkSize), asked.ask(), got, raw), ObjectFetch::Taken::Ignored)
        << "a piece that does not continue the bytes so far";
    EXPECT_EQ(fetch.take(PieceOf(digest, object, 0), asked.ask(), got, raw), ObjectFetch::Taken::Progress);
    EXPECT_EQ(asked.requests.size(), 3u) << "the second piece was asked for already";
    EXPECT_EQ(fetch.take(PieceOf(digest, object, ChunkSize), asked.ask(), got, raw), ObjectFetch::Taken::Complete);
    EXPECT_EQ(got, digest);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), noise);
    EXPECT_EQ(fetch.bytesReceived, object.size());
    EXPECT_EQ(fetch.take(PieceOf(digest, object, 0), asked.ask(), got, raw), ObjectFetch::Taken::Ignored)
        << "a late repeat";

    fetch.requestMore(asked.ask());
    EXPECT_EQ(asked.requests.back(), std::make_pair(other2, 0u)) << "the window moved on";
    ObjectData none;
    none.digest = other1;
    EXPECT_EQ(fetch.take(none, asked.ask(), got, raw), ObjectFetch::Taken::Missing);
}

TEST(ObjectFetch, AsksForAChunkListAPieceAtATime) {
    // A list has no size known ahead that bounds its pieces: each is asked for once the one
    // before it came.
    std::string entries = patternBytes(2 * ChunkSize + 100, 5);
    ChunkDigest digest = digestOfBytes(bytesOf(entries));
    std::vector<uint8_t> object = encodeChunkObject(bytesOf(entries));
    ObjectFetch fetch;
    Asked asked;
    fetch.want(digest, MaxChunkListBytes);
    fetch.requestMore(asked.ask());
    ChunkDigest got{};
    std::vector<uint8_t> raw;
    for (uint32_t offset : {0u, ChunkSize}) {
        EXPECT_EQ(asked.requests.back(), std::make_pair(digest, offset));
        EXPECT_EQ(fetch.take(PieceOf(digest, object, offset), asked.ask(), got, raw), ObjectFetch::Taken::Progress);
    }
    EXPECT_EQ(asked.requests.back(), std::make_pair(digest, 2 * ChunkSize));
    EXPECT_EQ(asked.requests.size(), 3u);
    EXPECT_EQ(fetch.take(PieceOf(digest, object, 2 * ChunkSize), asked.ask(), got, raw), ObjectFetch::Taken::Complete);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), entries);
}

TEST(ObjectFetch, RefusesWhatItsDigestDoesNotNameBeforeUsingIt) {
    std::string text;
    while (text.size() < 100000) text += "mesh 0.25 0.5 0.75 ";
    ChunkDigest digest = digestOfBytes(bytesOf(text));
    std::vector<uint8_t> good = encodeChunkObject(bytesOf(text));
    std::vector<uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 1;
    std::vector<uint8_t> tooBig(ChunkObjectHeaderBytes + text.size() + 1, 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> object;
    } cases[] = {{"a flipped byte", flipped}, {"more bytes than the chunk may hold", tooBig}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectFetch fetch;
        Asked asked;
        fetch.want(digest, text.size());
        fetch.requestMore(asked.ask());
        ChunkDigest got{};
        std::vector<uint8_t> raw;
        EXPECT_EQ(fetch.take(PieceOf(digest, c.object, 0), asked.ask(), got, raw), ObjectFetch::Taken::Damaged);
        EXPECT_TRUE(raw.empty());
        EXPECT_TRUE(fetch.idle());
    }
}

TEST(LocalChunks, FindsHeldChunksAndForgetsOnesThatChanged) {
    TempFolder dir;
    std::string old = patternBytes(700 * 1024, 9);
    WriteBytes(dir.path("game/big.pak"), old);
    LocalChunks held;
    ASSERT_TRUE(held.addFile(dir.path("game/big.pak")));
    ASSERT_FALSE(held.addFile(dir.path("game/missing.pak")));
    ChunkList list;
    ASSERT_TRUE(cutFileChunks(dir.path("game/big.pak"), list));
    ASSERT_EQ(held.size(), list.chunks.size());

    const ChunkEntry& second = list.chunks[1];
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(held.read(second.digest, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), old.substr(second.offset, second.size));

    // The file changed under the index: its chunks are read back, found wrong and forgotten.
    WriteBytes(dir.path("game/big.pak"), patternBytes(700 * 1024, 10));
    EXPECT_FALSE(held.read(second.digest, bytes));
    EXPECT_EQ(held.find(second.digest), nullptr);
}

TEST(LocalChunks, KeepsTheFirstPlaceOfEveryChunkOfAWholeGame) {
    // As many chunks as 20 GiB holds, spread over files; each digest's place is found, the
    // first noted is kept, and a digest never noted is not found.
    constexpr uint32_t Chunks = 330000;
    auto digestOf = [](uint32_t i) {
        ChunkDigest d{};
        uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
        for (size_t b = 0; b < d.size(); ++b, x = x * 6364136223846793005ull + 1442695040888963407ull)
            d[b] = static_cast<uint8_t>(x >> 56);
        return d;
    };
    LocalChunks held;
    for (uint32_t i = 0; i < Chunks; ++i)
        held.add(digestOf(i), "game/pack" + std::to_string(i / 50000) + ".pak", uint64_t(i) << 16, 1000 + i % 5000);
    held.add(digestOf(7), "game/other.pak", 0, 1);  // Noted again: the first place stays
    ASSERT_EQ(held.size(), Chunks);
    for (uint32_t i = 0; i < Chunks; ++i) {
        const ChunkPlace* place = held.find(digestOf(i));
        ASSERT_NE(place, nullptr) << i;
        ASSERT_EQ(place->offset, uint64_t(i) << 16);
        ASSERT_EQ(place->size, 1000 + i % 5000);
    }
    EXPECT_EQ(held.find(digestOf(Chunks)), nullptr);
}

TEST(LocalChunks, AChunkFoundUnderAnotherDigestIsReadBackWrongAndForgotten) {
    // The index keys places by the digests' first bytes: one of another digest that shares them
    // is found, but read back it does not match the digest asked for, so it is never used.
    TempFolder dir;
    std::string bytes = patternBytes(100 * 1024, 3);
    WriteBytes(dir.path("game/a.pak"), bytes);
    ChunkList list;
    ASSERT_TRUE(cutFileChunks(dir.path("game/a.pak"), list));
    LocalChunks held;
    held.addList(list, dir.path("game/a.pak"));
    ChunkDigest twin = list.chunks[0].digest;
    twin.back() ^= 1;
    ASSERT_NE(held.find(twin), nullptr);
    std::vector<uint8_t> read;
    EXPECT_FALSE(held.read(twin, read));
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(held.find(twin), nullptr);
    // Forgetting one leaves the others found, however their slots lie.
    for (size_t i = 1; i < list.chunks.size(); ++i) EXPECT_TRUE(held.read(list.chunks[i].digest, read)) << i;
}
