// The update service: any peer may ask for the list (sent in plain, its trust is the signature)
// and for chunks of the files it names. Each peer is served from the release it got the list of
// (ServedRelease: its files stay open while anyone holds it); only names of that release's own
// list are served, and answers leave in the order asked, while they fit.
#include "server/update_service.h"

#include "server/game_server.h"

#include "update/chunk_object.h"

#include <algorithm>

namespace {

// The bytes of the FileChunk that answers a request: type, name str8, three u32, the data.
size_t FileChunkBytes(const FileEntry& entry, uint32_t offset) {
    return FileChunkHeaderBytes + std::min<size_t>(entry.name.size(), 255) +
           std::min<size_t>(ChunkSize, entry.size - offset);
}
static_assert(ChunksBeyondWindow >= FileChunkHeaderBytes + 255 + ChunkSize,
              "the largest chunk must fit in an empty queue");

// Builds the FileChunk in the packet ENet will send, the piece read straight into it, and queues
// it; false (and nothing sent) when the file cannot be read.
bool SendChunk(GameServer& s, const ServedRelease& release, NetworkShard& shard, int32_t peerId, size_t index,
               uint32_t offset) {
    const FileEntry& entry = release.entries()[index];
    const size_t length = std::min<size_t>(ChunkSize, entry.size - offset);
    const size_t header = FileChunkHeaderBytes + std::min<size_t>(entry.name.size(), 255);
    OutgoingPacket packet(header + length);
    if (!packet) return false;
    writeFileChunkHeader(packet.data(), entry.name, offset, entry.size, static_cast<uint32_t>(length));
    if (length > 0 && !release.read(index, offset, packet.data() + header, length)) {
        ServerLog("couldn't read the release file " + entry.name);
        return false;
    }
    shard.host.sendPacket(peerId, packet);
    shard.sendPending = true;
    s.metrics.chunkSent(length, offset + length == entry.size);
    return true;
}

// The path of an object of the release: its name is made of hex digits only.
std::string ObjectPath(const ServedRelease& release, const ChunkDigest& digest) {
    return release.release.folder + chunkObjectName(digest);
}

size_t AnswerBytes(const ServedRelease& release, const DeferredChunk& next) {
    if (next.object) return ObjectDataHeaderBytes + std::min<size_t>(ChunkSize, next.objectSize - next.offset);
    return FileChunkBytes(release.entries()[next.entry], next.offset);
}

// Builds the ObjectData that answers a request, the piece read straight into the packet from the
// object file opened when it was asked for.
bool SendObjectPiece(GameServer& s, NetworkShard& shard, int32_t peerId, const DeferredChunk& piece) {
    const size_t length = std::min<size_t>(ChunkSize, piece.objectSize - piece.offset);
    OutgoingPacket packet(ObjectDataHeaderBytes + length);
    if (!packet) return false;
    writeObjectDataHeader(packet.data(), piece.digest, piece.offset, piece.objectSize, static_cast<uint32_t>(length));
    if (!piece.objectFile || !piece.objectFile->readAt(piece.offset, packet.data() + ObjectDataHeaderBytes, length)) {
        ServerLog("couldn't read the release object " + chunkDigestHex(piece.digest));
        return false;
    }
    shard.host.sendPacket(peerId, packet);
    shard.sendPending = true;
    s.metrics.objectPieceSent(length, piece.offset + length == piece.objectSize);
    return true;
}

bool SendAnswer(GameServer& s, const ServedRelease& release, NetworkShard& shard, int32_t peerId,
                const DeferredChunk& next) {
    return next.object ? SendObjectPiece(s, shard, peerId, next)
                       : SendChunk(s, release, shard, peerId, next.entry, next.offset);
}

// Serves the peer's waiting requests, oldest first, while the next answer fits in its queue and
// the answers queued since everything before them went out, it with them, come to one chunk's
// bytes at most: a chunk waits for the flush of the one before, the small answers of a release
// of small files leave many at a time.
void ServeWaitingChunks(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer) {
    if (!peer.release) return;
    shard.host.refreshWindow(peerId);
    const size_t limit = QueueLimit(shard, peerId);
    size_t queued = shard.host.queuedBytes(peerId);
    if (shard.host.allSent(peerId)) peer.answersNotAllSent = 0;
    while (!peer.deferredChunks.empty()) {
        const DeferredChunk next = peer.deferredChunks.front();
        size_t bytes = AnswerBytes(*peer.release, next);
        if (queued + bytes > limit) return;
        if (peer.answersNotAllSent > 0 && peer.answersNotAllSent + bytes > LargestChunkAnswerBytes) return;
        peer.deferredChunks.pop_front();
        if (SendAnswer(s, *peer.release, shard, peerId, next)) {
            queued += bytes;
            peer.answersNotAllSent += bytes;
        }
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

void HandleUpdateListRequest(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                             const std::vector<uint8_t>& message) {
    if (!decodeUpdateListRequest(message)) return;
    if (peer.stage == PeerStage::Handshaking) MoveToStage(s, peer, PeerStage::Updating);
    peer.lastUpdateRequest = s.clock->now();
    if (!HasRoomInQueue(shard, peerId)) return;
    // The peer is served from this release until it asks for the list again, however often the
    // folder changes meanwhile: its list and the files it names belong together. Answers still
    // waiting for the release it held before are dropped with it.
    std::shared_ptr<const ServedRelease> release = CurrentRelease(s);
    if (peer.release != release) peer.deferredChunks.clear();
    peer.release = std::move(release);
    SendPlainTo(shard, peerId, peer.release->listMessage);
    SendPlainTo(shard, peerId, peer.release->signatureMessage);
    s.metrics.updateListSent();
    ServerLog(PeerName(peerId) + " asked for the update list (release " + std::to_string(peer.release->sequence) + ")");
}

void HandleChunkRequest(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                        const std::vector<uint8_t>& message) {
    ChunkRequest request;
    if (!decodeChunkRequest(message, request)) return;
    // A peer that never asked for the list is served from the release of its first request.
    if (!peer.release) peer.release = CurrentRelease(s);
    // Only names of the peer's release's own list are served; the name is never made into a path.
    auto found = peer.release->fileIndex.find(request.name);
    if (found == peer.release->fileIndex.end()) return;
    const FileEntry& entry = peer.release->entries()[found->second];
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
    if (!peer.release) peer.release = CurrentRelease(s);
    // Objects are named by the digest of their bytes, so the folder's copy is the peer's release's
    // own. It is opened now and held by the request, so a publish that removes it meanwhile
    // cannot take it from under the answer.
    // The pieces of one object waiting together share its open file.
    std::shared_ptr<const ReadOnlyFile> file;
    for (const DeferredChunk& waiting : peer.deferredChunks)
        if (waiting.object && waiting.digest == request.digest) file = waiting.objectFile;
    if (!file) {
        auto opened = std::make_shared<ReadOnlyFile>();
        std::string why;
        if (opened->open(ObjectPath(*peer.release, request.digest), why)) file = std::move(opened);
    }
    const int64_t size = file ? file->size() : -1;
    if (size <= 0 || static_cast<uint64_t>(size) > MaxChunkListBytes + ChunkObjectHeaderBytes) {
        // Not ours (or nothing a release writes): said at once, so the launcher fetches the file whole.
        if (HasRoomInQueue(shard, peerId)) SendPlainTo(shard, peerId, encodeObjectData(request.digest, 0, 0, {}));
        return;
    }
    if (request.offset >= static_cast<uint64_t>(size)) return;
    DeferredChunk piece;
    piece.object = true;
    piece.digest = request.digest;
    piece.offset = request.offset;
    piece.objectSize = static_cast<uint32_t>(size);
    piece.objectFile = std::move(file);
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
