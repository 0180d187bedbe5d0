// Chunk objects as a release stores and serves them: a chunk's bytes, or a chunk list's, kept
// whole or compressed with zstd, and their strict decoding (sizes bounded before anything is
// unpacked, so a small object never unpacks into more than its stated size).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "update/chunking.h"

// The largest object a release holds: a chunk list of a file just below 2 GiB cut into the
// smallest chunks, with room for its header. Chunks themselves stay within MaxChunkBytes.
inline constexpr size_t MaxChunkListBytes = 16 + (0x7fffffffULL / MinChunkBytes + 1) * 44;
inline constexpr size_t ChunkObjectHeaderBytes = 5;

// Where the objects lie in a release folder: objects/<first two hex digits>/<64 hex digits>, named
// by the digest of their raw bytes, written once and never changed.
inline constexpr const char* ChunkObjectsFolder = "objects";
std::string chunkObjectName(const ChunkDigest& digest);  // "objects/ab/ab…" (relative, "/"-separated)

// The first byte of an object: how its payload is kept.
enum class ChunkEncoding : uint8_t { Stored = 0, Zstd = 1 };

// An object of raw: the header (encoding, raw size u32) and either the bytes as they are or
// their zstd frame at level, whichever is smaller.
std::vector<uint8_t> encodeChunkObject(std::span<const uint8_t> raw, int level = 3);

// Unpacks an object whose raw bytes must be at most maxRawSize long and hash to expected.
// Refuses (a sentence saying why, else empty) an unknown encoding, a truncated or oversized
// object, a stated size over maxRawSize, a frame that unpacks to any other size than stated,
// and bytes that do not match the digest.
std::string decodeChunkObject(std::span<const uint8_t> object, const ChunkDigest& expected, size_t maxRawSize,
                              std::vector<uint8_t>& raw);
