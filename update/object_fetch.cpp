// Objects in flight: a chunk's pieces asked for together, a chunk list's one at a time; a piece
// taken only where it continues the bytes so far, and the object refused as soon as its stated
// size passes what its digest may stand for.
#include "update/object_fetch.h"

#include "update/chunk_object.h"

void ObjectFetch::want(const ChunkDigest& digest, size_t maxRawSize) {
    if (!pending.insert(digest).second) return;
    queued.emplace_back(digest, maxRawSize);
}

void ObjectFetch::requestMore(const std::function<void(const ChunkDigest&, uint32_t)>& ask) {
    while (!queued.empty() && outstanding.size() < window) {
        auto [digest, maxRaw] = queued.front();
        queued.pop_front();
        InFlight& object = outstanding[digest];
        object.maxRawSize = maxRaw;
        const uint64_t largest = ChunkObjectHeaderBytes + maxRaw;
        const uint64_t askAhead = maxRaw <= MaxChunkBytes ? largest : ChunkSize;
        for (uint64_t offset = 0; offset == 0 || offset < askAhead; offset += ChunkSize)
            ask(digest, static_cast<uint32_t>(offset));
        object.askedTo = std::min<uint64_t>(largest, (askAhead + ChunkSize - 1) / ChunkSize * ChunkSize);
    }
}

ObjectFetch::Taken ObjectFetch::take(const ObjectData& piece,
                                     const std::function<void(const ChunkDigest&, uint32_t)>& ask, ChunkDigest& digest,
                                     std::vector<uint8_t>& raw) {
    auto it = outstanding.find(piece.digest);
    if (it == outstanding.end() || piece.offset != it->second.bytes.size()) return Taken::Ignored;
    digest = piece.digest;
    InFlight& object = it->second;
    bytesReceived += piece.data.size();
    if (piece.objectSize == 0) {
        outstanding.erase(it);
        pending.erase(digest);
        return Taken::Missing;
    }
    // An object never holds more than its header and its raw bytes kept as they are.
    if (piece.objectSize > ChunkObjectHeaderBytes + object.maxRawSize || piece.data.empty()) {
        outstanding.erase(it);
        pending.erase(digest);
        return Taken::Damaged;
    }
    // The usual object comes in one piece, unpacked from where it lies.
    std::span<const uint8_t> whole = piece.data;
    if (piece.offset != 0 || piece.data.size() < piece.objectSize) {
        if (object.bytes.empty()) object.bytes.reserve(piece.objectSize);  // Bounded just above
        object.bytes.insert(object.bytes.end(), piece.data.begin(), piece.data.end());
        if (object.bytes.size() < piece.objectSize) {
            if (object.bytes.size() >= object.askedTo) {
                ask(digest, static_cast<uint32_t>(object.bytes.size()));
                object.askedTo = object.bytes.size() + ChunkSize;
            }
            return Taken::Progress;
        }
        whole = object.bytes;
    }
    std::string problem = decodeChunkObject(whole, digest, object.maxRawSize, raw);
    outstanding.erase(it);
    pending.erase(digest);
    return problem.empty() ? Taken::Complete : Taken::Damaged;
}

ObjectFetch::Taken ObjectFetch::takeUnpacked(const ChunkDigest& digest, const std::vector<uint8_t>& raw) {
    auto it = outstanding.find(digest);
    if (it == outstanding.end() || !it->second.bytes.empty()) return Taken::Ignored;
    bytesReceived += raw.size();
    const size_t maxRaw = it->second.maxRawSize;
    outstanding.erase(it);
    pending.erase(digest);
    return raw.size() <= maxRaw ? Taken::Complete : Taken::Damaged;
}

void ObjectFetch::clear() {
    queued.clear();
    outstanding.clear();
    pending.clear();
}
