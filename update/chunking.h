// Content-defined chunks of a file: where the cuts fall (a gear hash over the last 64 bytes, so an
// insertion moves only the cuts around it), and the chunk list that names a file's chunks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t MinChunkBytes = 16 * 1024;   // No cut before this many bytes of a chunk
inline constexpr size_t AvgChunkBytes = 64 * 1024;   // Where the cut condition eases (normalised chunking)
inline constexpr size_t MaxChunkBytes = 256 * 1024;  // A chunk is cut here whatever the hash says

// A chunk's name: the BLAKE2b-256 of its bytes (the same digest as a file's contentDigest).
using ChunkDigest = std::array<uint8_t, 32>;

std::string chunkDigestHex(const ChunkDigest& digest);               // 64 lowercase hex digits
bool chunkDigestFromHex(std::string_view hex, ChunkDigest& digest);  // Exactly 64 hex digits, else false
ChunkDigest digestOfBytes(std::span<const uint8_t> bytes);           // BLAKE2b-256 of bytes

// The length of the first chunk of data. data holds at least MaxChunkBytes bytes, or all that is
// left of the file; the answer is then between 1 and MaxChunkBytes (0 only for no data).
size_t nextChunkLength(std::span<const uint8_t> data);

// One chunk of a file.
struct ChunkEntry {
    uint64_t offset = 0;  // Where it starts in the file
    uint32_t size = 0;    // 1 to MaxChunkBytes
    ChunkDigest digest{};
};

// A file cut into its chunks, in order.
struct ChunkList {
    uint64_t fileSize = 0;
    std::vector<ChunkEntry> chunks;
};

using ChunkVisitor = std::function<void(const ChunkEntry&, std::span<const uint8_t>)>;

// The chunker fed piece by piece, for work done in slices: the same cuts as cutChunks gives
// for the same bytes, however they are split into pieces.
class ChunkCutter {
public:
    // Takes the next bytes; each (may be empty) sees every chunk cut from them.
    void add(std::span<const uint8_t> bytes, const ChunkVisitor& each);
    // The stream ended: cuts what is left.
    void finish(const ChunkVisitor& each);
    // The chunks cut so far, and the bytes they cover.
    const ChunkList& list() const { return cut; }
    // Starts over for another stream.
    void reset();

private:
    void cutWhile(bool atEnd, const ChunkVisitor& each);
    std::vector<uint8_t> buffer;  // Bytes taken and not yet cut, at most twice MaxChunkBytes
    ChunkList cut;
};

// Cuts bytes streamed from read(buffer) (which fills up to buffer.size() bytes and returns how
// many, 0 at the end, or -1 on a read error) into chunks. each (may be empty) sees every chunk's
// entry and bytes as it is cut. False on a read error.
bool cutChunks(const std::function<long(std::span<uint8_t>)>& read, ChunkList& list, const ChunkVisitor& each = {});

// Cuts a file on disk. False when it cannot be opened or read to its end.
bool cutFileChunks(const std::filesystem::path& path, ChunkList& list, const ChunkVisitor& each = {});

// The chunk list as stored: "VCL1", file size u64, count u32, then per chunk offset u64, size
// u32 and the 32 digest bytes, all little-endian.
std::vector<uint8_t> encodeChunkList(const ChunkList& list);

// Reads a stored chunk list, refusing anything that could not describe a file of expectedSize
// cut by this chunker: a bad header or length, a count that does not fit the size, a chunk of 0
// bytes or over MaxChunkBytes, a chunk other than the last below MinChunkBytes, offsets that
// leave a gap or overlap, or sizes that do not add up to expectedSize. Empty on success, else
// what is wrong.
std::string decodeChunkList(std::span<const uint8_t> bytes, uint64_t expectedSize, ChunkList& list);
