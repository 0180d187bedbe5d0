// Objects in flight: each has one piece asked for at a time, taken only where it continues the
// bytes so far, and refused as soon as its stated size passes what its digest may stand for.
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
        outstanding[digest].maxRawSize = maxRaw;
        ask(digest, 0);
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
    object.bytes.insert(object.bytes.end(), piece.data.begin(), piece.data.end());
    if (object.bytes.size() < piece.objectSize) {
        ask(digest, static_cast<uint32_t>(object.bytes.size()));
        return Taken::Progress;
    }
    std::string problem = decodeChunkObject(object.bytes, digest, object.maxRawSize, raw);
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
