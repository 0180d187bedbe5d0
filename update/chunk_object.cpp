// Chunk objects: zstd where it saves bytes, stored otherwise, and a decoder that trusts nothing.
#include "update/chunk_object.h"

#include <zstd.h>

// Packs bytes into objects and unpacks them again. The encoder puts an encoding byte and the raw
// size ahead of the payload, and the decoder reads that layout back, handing out bytes only once
// they match the expected digest. Names and digests cover the raw bytes, so neither depends on the
// encoding or the level.
std::string chunkObjectName(const ChunkDigest& digest) {
    std::string hex = chunkDigestHex(digest);
    return std::string(ChunkObjectsFolder) + "/" + hex.substr(0, 2) + "/" + hex;
}

std::vector<uint8_t> encodeChunkObject(std::span<const uint8_t> raw, int level) {
    std::vector<uint8_t> out(ChunkObjectHeaderBytes + ZSTD_compressBound(raw.size()));
    uint32_t size = static_cast<uint32_t>(raw.size());
    // Little-endian, lowest byte first: a size of 300 is stored as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(size >> (8 * i));
    size_t packed = ZSTD_compress(out.data() + ChunkObjectHeaderBytes, out.size() - ChunkObjectHeaderBytes, raw.data(),
                                  raw.size(), level);
    // A tie goes to Stored, and so does empty input, which becomes a bare header.
    if (!ZSTD_isError(packed) && packed < raw.size()) {
        out[0] = static_cast<uint8_t>(ChunkEncoding::Zstd);
        out.resize(ChunkObjectHeaderBytes + packed);
        return out;
    }
    out[0] = static_cast<uint8_t>(ChunkEncoding::Stored);
    // Drops whatever the compression attempt left behind the header.
    out.resize(ChunkObjectHeaderBytes);
    out.insert(out.end(), raw.begin(), raw.end());
    return out;
}

std::string decodeChunkObject(std::span<const uint8_t> object, const ChunkDigest& expected, size_t maxRawSize,
                              std::vector<uint8_t>& raw) {
    // Cleared first and filled last, so raw is empty after every refusal.
    raw.clear();
    if (object.size() < ChunkObjectHeaderBytes) return "a truncated object";
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = (size << 8) | object[1 + static_cast<size_t>(i)];
    if (size > maxRawSize) return "an object larger than it may be";
    std::span<const uint8_t> payload = object.subspan(ChunkObjectHeaderBytes);
    std::vector<uint8_t> bytes;
    switch (static_cast<ChunkEncoding>(object[0])) {
    case ChunkEncoding::Stored:
        if (payload.size() != size) return "an object of the wrong length";
        bytes.assign(payload.begin(), payload.end());
        break;
    case ChunkEncoding::Zstd: {
        // A frame can claim any size, or none: only the size the header states, already bounded,
        // is ever made room for, and the frame must fill it exactly.
        unsigned long long claimed = ZSTD_getFrameContentSize(payload.data(), payload.size());
        // zstd's unknown-size and error results are huge 64-bit values, so they fail this
        // comparison too.
        if (claimed != size) return "a compressed object that does not state its size";
        // Measures the first frame only, so bytes trailing it are refused.
        if (ZSTD_findFrameCompressedSize(payload.data(), payload.size()) != payload.size())
            return "a compressed object of the wrong length";
        bytes.resize(size);
        size_t got = ZSTD_decompress(bytes.data(), bytes.size(), payload.data(), payload.size());
        if (ZSTD_isError(got) || got != size) return "a compressed object that does not unpack to its size";
        break;
    }
    default: return "an object of an unknown kind";
    }
    if (digestOfBytes(bytes) != expected) return "an object whose bytes do not match its digest";
    raw = std::move(bytes);
    return "";
}
