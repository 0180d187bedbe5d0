// The chunker cuts by content, the stored chunk list refuses what no chunker could have cut, and
// chunk objects unpack to exactly their stated, digested bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "update/chunk_object.h"
#include "update/chunking.h"
#include "update_test_support.h"

namespace {

// A view without a copy, so the string has to outlive the span and must not be changed while the
// span is in use.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Cuts in memory, handing the chunker at most `piece` bytes a read, as a slow disk would.
ChunkList cutString(const std::string& data, size_t piece = 1 << 20) {
    // Captured by reference, so each read goes on where the last one stopped.
    size_t at = 0;
    ChunkList list;
    bool ok = cutChunks(
        [&](std::span<uint8_t> into) -> long {
            // The smallest of the room offered, the piece size and what is left. With pieces of
            // 4099 and enough room, 10000 bytes arrive as 4099, 4099, 1802 and then 0, which marks
            // the end of the input.
            size_t n = std::min({into.size(), piece, data.size() - at});
            std::memcpy(into.data(), data.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        list);
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(ok);
    return list;
}

// Serves only to ask whether a digest occurs; chunks with equal content collapse into one entry.
std::set<ChunkDigest> digestsOf(const ChunkList& list) {
    std::set<ChunkDigest> out;
    for (const ChunkEntry& c : list.chunks) out.insert(c.digest);
    return out;
}

}  // namespace

TEST(Chunking, CutsAreWithinBoundsContiguousAndIndependentOfHowBytesArrive) {
    std::string data = patternBytes(6 << 20, 7);
    ChunkList whole = cutString(data);
    // 4099 is odd and just above 4096, so the reads drift against any power-of-two boundary. A
    // chunker that let the end of a read influence a cut would give a different list here.
    ChunkList trickled = cutString(data, 4099);
    ASSERT_EQ(whole.fileSize, data.size());
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(whole.chunks.size(), trickled.chunks.size());
    uint64_t next = 0;
    for (size_t i = 0; i < whole.chunks.size(); ++i) {
        const ChunkEntry& c = whole.chunks[i];
        // next is the sum of the sizes so far. Equality at each step rules out gaps and overlaps,
        // and the check after the loop shows that the chunks reach the end of the data.
        EXPECT_EQ(c.offset, next);
        EXPECT_LE(c.size, MaxChunkBytes);
        // The last chunk is exempt from the minimum, since it ends where the file ends.
        if (i + 1 < whole.chunks.size()) {
            EXPECT_GE(c.size, MinChunkBytes);
        }
        EXPECT_EQ(c.digest, digestOfBytes(bytesOf(data).subspan(c.offset, c.size)));
        EXPECT_EQ(c.digest, trickled.chunks[i].digest);
        next += c.size;
    }
    EXPECT_EQ(next, data.size());
    // Random bytes: the sizes centre near the average rather than at either bound.
    double average = static_cast<double>(data.size()) / static_cast<double>(whole.chunks.size());
    EXPECT_GT(average, 0.75 * AvgChunkBytes);
    EXPECT_LT(average, 1.5 * AvgChunkBytes);
}

TEST(Chunking, AnEditMovesOnlyTheChunksAroundIt) {
    std::string before = patternBytes(8 << 20, 3);
    struct Edit {
        const char* what;
        std::string after;
    };
    std::string inserted = before, removed = before, replaced = before;
    // These 20 bytes shift everything after 3 MiB, and the removal below shifts everything after 5
    // MiB back by 777. Cutting at fixed offsets would change nearly all the chunks that follow;
    // cutting by content has to find the old boundaries again.
    inserted.insert(3 << 20, "a few inserted bytes");
    removed.erase(5 << 20, 777);
    // XOR with a non-zero value changes each of the 100000 bytes and keeps the length.
    for (size_t i = 0; i < 100000; ++i) replaced[(2 << 20) + i] ^= 0x5a;
    const Edit edits[] = {{"insertion", inserted}, {"removal", removed}, {"overwrite of 100 kB", replaced}};
    std::set<ChunkDigest> old = digestsOf(cutString(before));
    for (const Edit& e : edits) {
        ChunkList list = cutString(e.after);
        // Adds up the chunks whose digest the old data did not have, which is the part that could
        // not be reused.
        uint64_t newBytes = 0;
        for (const ChunkEntry& c : list.chunks)
            if (!old.count(c.digest)) newBytes += c.size;
        // The edited span plus at most a chunk of the largest size on either side.
        EXPECT_LE(newBytes, 100000 + 2 * MaxChunkBytes) << e.what;
        // The edited bytes must show up as at least one new chunk; without this, digests that
        // ignored the content would pass the upper bound.
        EXPECT_GT(newBytes, 0u) << e.what;
    }
}

TEST(Chunking, ShortAndEmptyFilesAreOneChunkOrNone) {
    EXPECT_TRUE(cutString("").chunks.empty());
    ChunkList one = cutString("tiny");
    ASSERT_EQ(one.chunks.size(), 1u);
    // Below the minimum size, yet accepted, because the only chunk is also the last one.
    EXPECT_EQ(one.chunks[0].size, 4u);
}

TEST(ChunkList, RoundTripsAndRefusesWhatNoChunkerCuts) {
    std::string data = patternBytes(1 << 20, 9);
    ChunkList list = cutString(data);
    std::vector<uint8_t> stored = encodeChunkList(list);
    ChunkList read;
    ASSERT_EQ(decodeChunkList(stored, data.size(), read), "");
    ASSERT_EQ(read.chunks.size(), list.chunks.size());
    EXPECT_EQ(read.chunks.back().digest, list.chunks.back().digest);

    // Applies one change to a fresh copy and encodes the result, so the rows do not affect each
    // other and each wrong list is still properly encoded.
    auto with = [&](auto change) {
        ChunkList l = list;
        change(l);
        return encodeChunkList(l);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t size;
    };
    std::vector<uint8_t> truncated(stored.begin(), stored.end() - 1);
    std::vector<uint8_t> longer = stored;
    longer.push_back(0);
    std::vector<uint8_t> badMagic = stored;
    badMagic[0] ^= 1;
    std::vector<uint8_t> hugeCount = stored;
    // All four count bytes are 0xff, so the count is 4294967295 in either byte order, far more
    // entries than the bytes behind it can hold.
    hugeCount[12] = hugeCount[13] = hugeCount[14] = hugeCount[15] = 0xff;
    const Case cases[] = {
        {"another file size", stored, data.size() + 1},
        {"truncated", truncated, data.size()},
        {"trailing byte", longer, data.size()},
        {"bad magic", badMagic, data.size()},
        {"absurd count", hugeCount, data.size()},
        {"overlap", with([](ChunkList& l) { l.chunks[1].offset -= 1; }), data.size()},
        {"gap", with([](ChunkList& l) { l.chunks[1].offset += 1; }), data.size()},
        {"zero-size chunk", with([](ChunkList& l) { l.chunks.back().size = 0; }), data.size()},
        {"oversized chunk", with([](ChunkList& l) { l.chunks[0].size = MaxChunkBytes + 1; }), data.size()},
        {"short middle chunk", with([](ChunkList& l) {
             l.chunks[1].size = 100;
             // Moves the later chunks up so that no gap follows the shortened one. This has to run
             // in ascending order, as each offset builds on the one just corrected: with chunk 1
             // at 5000, chunk 2 moves to 5100.
             for (size_t i = 2; i < l.chunks.size(); ++i)
                 l.chunks[i].offset = l.chunks[i - 1].offset + l.chunks[i - 1].size;
         }),
         data.size()},
        {"sizes short of the file", with([](ChunkList& l) { l.chunks.pop_back(); }), data.size()},
        {"no chunks for a non-empty file", with([](ChunkList& l) { l.chunks.clear(); }), data.size()},
    };
    for (const Case& c : cases) {
        ChunkList out;
        EXPECT_NE(decodeChunkList(c.bytes, c.size, out), "") << c.what;
        // A refused list must not leave the entries read before the fault for a caller to use.
        EXPECT_TRUE(out.chunks.empty()) << c.what;
    }
}

TEST(ChunkObject, CompressesWhereItSavesAndRefusesDamageAndBombs) {
    std::string text;
    while (text.size() < 200000) text += "vertex 1.0 2.0 3.0 normal 0 0 1 ";
    std::string noise = patternBytes(200000, 5);
    // One input that compresses well and one that does not, so both ways of storing a chunk make
    // the round trip.
    for (const std::string* raw : {&text, &noise}) {
        std::vector<uint8_t> object = encodeChunkObject(bytesOf(*raw));
        std::vector<uint8_t> out;
        ASSERT_EQ(decodeChunkObject(object, digestOfBytes(bytesOf(*raw)), MaxChunkBytes, out), "");
        EXPECT_EQ(std::string(out.begin(), out.end()), *raw);
    }
    EXPECT_LT(encodeChunkObject(bytesOf(text)).size(), text.size() / 10);
    // Noise gains nothing from compression, so it is stored as it is and costs exactly the header.
    EXPECT_EQ(encodeChunkObject(bytesOf(noise)).size(), noise.size() + ChunkObjectHeaderBytes);

    ChunkDigest digest = digestOfBytes(bytesOf(text));
    std::vector<uint8_t> good = encodeChunkObject(bytesOf(text));
    // A frame of 64 MiB of zeros behind a header that tells the truth about it, and one behind a
    // header that claims a small size: neither may be unpacked.
    std::vector<uint8_t> zeros(64 << 20, 0);
    std::vector<uint8_t> bomb = encodeChunkObject(zeros);
    std::vector<uint8_t> lyingBomb = bomb;
    // The stated size sits in bytes 1 to 4, lowest byte first: 0x10 in the second place is 16 *
    // 256 = 4096. The frame behind it is unchanged and still expands to 64 MiB.
    lyingBomb[1] = 0x00, lyingBomb[2] = 0x10, lyingBomb[3] = 0x00, lyingBomb[4] = 0x00;  // 4 KiB
    std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
    std::vector<uint8_t> flipped = good;
    flipped.back() ^= 0x40;
    std::vector<uint8_t> unknown = good;
    // The first byte tells how the content is stored, and 7 is a kind the decoder has to refuse.
    unknown[0] = 7;
    std::vector<uint8_t> stored = encodeChunkObject(bytesOf(noise));
    std::vector<uint8_t> storedLong = stored;
    // Stored bytes have no compressed frame to mark their end, so the extra byte has to be noticed
    // by length or digest.
    storedLong.push_back(1);
    struct Case {
        const char* what;
        std::vector<uint8_t> object;
        ChunkDigest digest;
    };
    // Both bombs come with the true digest of their zeros, so the digest gives no ground to refuse
    // them. In the row with another chunk's digest it is the other way round: the object is intact
    // and only the digest is wrong.
    const Case cases[] = {
        {"bomb stating its size", bomb, digestOfBytes(zeros)},
        {"bomb stating a small size", lyingBomb, digestOfBytes(zeros)},
        {"truncated frame", truncated, digest},
        {"flipped byte", flipped, digest},
        {"unknown kind", unknown, digest},
        {"another chunk's digest", good, digestOfBytes(bytesOf(noise))},
        {"stored, one byte too many", storedLong, digestOfBytes(bytesOf(noise))},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 3), digest},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_NE(decodeChunkObject(c.object, c.digest, MaxChunkBytes, out), "") << c.what;
        // A failed decode must hand out no bytes at all, not even those unpacked before the fault
        // was found.
        EXPECT_TRUE(out.empty()) << c.what;
    }
}
