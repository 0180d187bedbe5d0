// The update service: any peer may ask for the list (sent in plain, its trust is the signature)
// and for chunks of the files it names. Only names of the release's own list are served, read
// through a few files each shard keeps open; answers leave in the order asked, while they fit.
#include "server/update_service.h"

#include "server/game_server.h"

#include "update/chunk_object.h"
#include "update/signed_list.h"

#include <algorithm>
#include <filesystem>

namespace {

std::ifstream* OpenReleaseFile(GameServer& s, NetworkShard& shard, size_t index) {
    for (auto it = shard.openFiles.begin(); it != shard.openFiles.end(); ++it) {
        if (it->first == index) {
            if (it != shard.openFiles.begin()) {
                auto entry = std::move(*it);
                shard.openFiles.erase(it);
                shard.openFiles.push_front(std::move(entry));
            }
            return shard.openFiles.front().second.get();
        }
    }
    auto file =
        std::make_unique<std::ifstream>(s.release.filesFolder + s.release.list.entries[index].name, std::ios::binary);
    if (!*file) return nullptr;
    if (shard.openFiles.size() >= OpenFileCacheSize) shard.openFiles.pop_back();
    shard.openFiles.emplace_front(index, std::move(file));
    return shard.openFiles.front().second.get();
}

// The bytes of the FileChunk that answers a request: type, name str8, three u32, the data.
size_t FileChunkBytes(const FileEntry& entry, uint32_t offset) {
    return FileChunkHeaderBytes + std::min<size_t>(entry.name.size(), 255) +
           std::min<size_t>(ChunkSize, entry.size - offset);
}
static_assert(MaxQueuedBytesPerPeer >= FileChunkHeaderBytes + 255 + ChunkSize,
              "the largest chunk must fit in an empty queue");

// Builds the FileChunk in the packet ENet will send, the piece read straight into it, and queues
// it; false (and nothing sent) when the file cannot be read.
bool SendChunk(GameServer& s, NetworkShard& shard, int32_t peerId, size_t index, uint32_t offset) {
    const FileEntry& entry = s.release.list.entries[index];
    const size_t length = std::min<size_t>(ChunkSize, entry.size - offset);
    const size_t header = FileChunkHeaderBytes + std::min<size_t>(entry.name.size(), 255);
    OutgoingPacket packet(header + length);
    if (!packet) return false;
    writeFileChunkHeader(packet.data(), entry.name, offset, entry.size, static_cast<uint32_t>(length));
    if (length > 0) {
        std::ifstream* file = OpenReleaseFile(s, shard, index);
        if (!file) {
            ServerLog("couldn't open the release file " + entry.name);
            return false;
        }
        file->clear();
        file->seekg(offset);
        file->read(reinterpret_cast<char*>(packet.data() + header), static_cast<std::streamsize>(length));
        if (static_cast<size_t>(file->gcount()) != length) {
            ServerLog("couldn't read the release file " + entry.name);
            file->clear();
            return false;
        }
    }
    shard.host.sendPacket(peerId, packet);
    shard.sendPending = true;
    s.metrics.chunkSent(length, offset + length == entry.size);
    return true;
}

// The path of an object of the release: its name is made of hex digits only.
std::string ObjectPath(const GameServer& s, const ChunkDigest& digest) {
    return s.release.folder + chunkObjectName(digest);
}

size_t AnswerBytes(const GameServer& s, const DeferredChunk& next) {
    if (next.object) return ObjectDataHeaderBytes + std::min<size_t>(ChunkSize, next.objectSize - next.offset);
    return FileChunkBytes(s.release.list.entries[next.entry], next.offset);
}

// Builds the ObjectData that answers a request, the piece read straight into the packet.
bool SendObjectPiece(GameServer& s, NetworkShard& shard, int32_t peerId, const DeferredChunk& piece) {
    const size_t length = std::min<size_t>(ChunkSize, piece.objectSize - piece.offset);
    OutgoingPacket packet(ObjectDataHeaderBytes + length);
    if (!packet) return false;
    writeObjectDataHeader(packet.data(), piece.digest, piece.offset, piece.objectSize, static_cast<uint32_t>(length));
    std::ifstream file(ObjectPath(s, piece.digest), std::ios::binary);
    file.seekg(piece.offset);
    file.read(reinterpret_cast<char*>(packet.data() + ObjectDataHeaderBytes), static_cast<std::streamsize>(length));
    if (!file || static_cast<size_t>(file.gcount()) != length) {
        ServerLog("couldn't read the release object " + chunkDigestHex(piece.digest));
        return false;
    }
    shard.host.sendPacket(peerId, packet);
    shard.sendPending = true;
    s.metrics.objectPieceSent(length, piece.offset + length == piece.objectSize);
    return true;
}

bool SendAnswer(GameServer& s, NetworkShard& shard, int32_t peerId, const DeferredChunk& next) {
    return next.object ? SendObjectPiece(s, shard, peerId, next) : SendChunk(s, shard, peerId, next.entry, next.offset);
}

// Serves the peer's waiting requests, oldest first, while the next answer fits in its queue and
// everything queued before it has gone out.
void ServeWaitingChunks(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer) {
    size_t queued = shard.host.queuedBytes(peerId);
    while (!peer.deferredChunks.empty()) {
        const DeferredChunk next = peer.deferredChunks.front();
        size_t bytes = AnswerBytes(s, next);
        if (queued + bytes > MaxQueuedBytesPerPeer || !shard.host.allSent(peerId)) return;
        peer.deferredChunks.pop_front();
        if (SendAnswer(s, shard, peerId, next)) queued += bytes;
    }
}

// Answers leave in the order asked: a request waits while older ones wait or its answer would
// overfill the peer's queue, and ServeShardOnce serves it once acknowledgements made room.
void QueueAnswer(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer, const DeferredChunk& piece) {
    if (peer.deferredChunks.size() >= MaxDeferredChunkRequestsPerPeer) {
        if (!peer.chunkFloodLogged)
            ServerLog(PeerName(peerId) + " has too many chunk requests waiting: further ones ignored");
        peer.chunkFloodLogged = true;
        return;
    }
    if (!peer.downloading) s.metrics.downloadStarted();
    peer.downloading = true;
    peer.deferredChunks.push_back(piece);
    ServeWaitingChunks(s, shard, peerId, peer);
    if (!peer.deferredChunks.empty()) shard.peersWithDeferredChunks.insert(peerId);
}

}  // namespace

void IndexRelease(GameServer& s) {
    s.listMessage = encodeUpdateList(s.release.list);
    s.signatureMessage = encodeListSignature(s.release.signedText, s.release.signature);
    s.fileIndex.clear();
    for (size_t i = 0; i < s.release.list.entries.size(); ++i) s.fileIndex.emplace(s.release.list.entries[i].name, i);
    s.metrics.releaseLoaded(readSignedText(s.release.signedText).signedSequence.value_or(0),
                            s.release.list.entries.size());
}

void HandleUpdateListRequest(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                             const std::vector<uint8_t>& message) {
    if (!decodeUpdateListRequest(message)) return;
    if (peer.stage == PeerStage::Handshaking) MoveToStage(s, peer, PeerStage::Updating);
    peer.lastUpdateRequest = s.clock->now();
    if (!HasRoomInQueue(shard, peerId)) return;
    SendPlainTo(shard, peerId, s.listMessage);
    SendPlainTo(shard, peerId, s.signatureMessage);
    s.metrics.updateListSent();
    ServerLog(PeerName(peerId) + " asked for the update list");
}

void HandleChunkRequest(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                        const std::vector<uint8_t>& message) {
    ChunkRequest request;
    if (!decodeChunkRequest(message, request)) return;
    // Only names of the release's own list are served; the name is never made into a path.
    auto found = s.fileIndex.find(request.name);
    if (found == s.fileIndex.end()) return;
    const FileEntry& entry = s.release.list.entries[found->second];
    if (request.offset > entry.size || (request.offset == entry.size && entry.size != 0)) return;
    peer.lastUpdateRequest = s.clock->now();
    DeferredChunk piece;
    piece.entry = found->second;
    piece.offset = request.offset;
    QueueAnswer(s, shard, peerId, peer, piece);
}

void HandleObjectRequest(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                         const std::vector<uint8_t>& message) {
    ObjectRequest request;
    if (!decodeObjectRequest(message, request)) return;
    peer.lastUpdateRequest = s.clock->now();
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(ObjectPath(s, request.digest), ec);
    if (ec || size == 0 || size > MaxChunkListBytes + ChunkObjectHeaderBytes) {
        // Not ours (or nothing a release writes): said at once, so the launcher fetches the file whole.
        if (HasRoomInQueue(shard, peerId)) SendPlainTo(shard, peerId, encodeObjectData(request.digest, 0, 0, {}));
        return;
    }
    if (request.offset >= size) return;
    DeferredChunk piece;
    piece.object = true;
    piece.digest = request.digest;
    piece.offset = request.offset;
    piece.objectSize = static_cast<uint32_t>(size);
    QueueAnswer(s, shard, peerId, peer, piece);
}

void ServeDeferredChunks(GameServer& s, NetworkShard& shard) {
    for (auto it = shard.peersWithDeferredChunks.begin(); it != shard.peersWithDeferredChunks.end();) {
        auto peer = shard.peers.find(*it);
        if (peer != shard.peers.end()) ServeWaitingChunks(s, shard, *it, peer->second);
        if (peer == shard.peers.end() || peer->second.deferredChunks.empty())
            it = shard.peersWithDeferredChunks.erase(it);
        else
            ++it;
    }
}
