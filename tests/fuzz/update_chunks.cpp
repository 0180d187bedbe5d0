// Fuzz target: what a launcher reads of chunked updates from a server or a mirror: chunk lists,
// chunk objects (stored or zstd, with sizes that may lie) and the ObjectData message.
// fuzz-libs: update
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "update/chunk_object.h"
#include "update/chunking.h"
#include "update/update_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCursor in{data, size};
    const uint8_t mode = in.u8();
    const uint64_t expectedSize = in.u64() % (4 * MaxChunkBytes);
    const std::span<const uint8_t> rest = in.rest();

    ChunkList list;
    if (decodeChunkList(rest, expectedSize, list).empty()) {
        // A list that is taken describes the file exactly, and says the same stored again.
        uint64_t next = 0;
        for (const ChunkEntry& c : list.chunks) {
            if (c.offset != next || c.size == 0 || c.size > MaxChunkBytes) __builtin_trap();
            next += c.size;
        }
        if (next != expectedSize || list.fileSize != expectedSize) __builtin_trap();
        std::vector<uint8_t> again = encodeChunkList(list);
        if (!std::equal(again.begin(), again.end(), rest.begin(), rest.end())) __builtin_trap();
    }

    // An object is never unpacked past its limit, and one that is taken hashes to its name.
    std::vector<uint8_t> raw;
    ChunkDigest digest{};
    const size_t limit = mode & 1 ? MaxChunkBytes : 1024;
    if (decodeChunkObject(rest, digest, limit, raw).empty() && digestOfBytes(raw) != digest) __builtin_trap();
    if (raw.size() > limit) __builtin_trap();
    if (mode & 2) {
        // Whatever bytes are stored come back unchanged.
        std::vector<uint8_t> object = encodeChunkObject(rest, 1);
        if (!decodeChunkObject(object, digestOfBytes(rest), rest.size(), raw).empty()) __builtin_trap();
        if (!std::equal(raw.begin(), raw.end(), rest.begin(), rest.end())) __builtin_trap();
    }

    ObjectData piece;
    if (decodeObjectData(std::span<const uint8_t>(data, size), piece)) {
        if (piece.data.size() > ChunkSize || piece.offset + piece.data.size() > piece.objectSize) __builtin_trap();
    }
    return 0;
}
