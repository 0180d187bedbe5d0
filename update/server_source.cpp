// The game server's side of a run: the update messages in and out over the run's own NetHost.
#include "update/server_source.h"

#include "update/chunk_object.h"

ServerSource::~ServerSource() { net.close(); }

bool ServerSource::open(const std::string& host, uint16_t port) { return net.connect(host, port); }

namespace {

// The probe's digest: all zero bytes, the name of no object (no bytes hash to it).
constexpr ChunkDigest ProbeDigest{};

}  // namespace

void ServerSource::askForList() {
    std::vector<uint8_t> probe = encodeObjectRequest(ProbeDigest, 0);
    net.send(0, probe, true);
    std::vector<uint8_t> request = encodeUpdateListRequest();
    net.send(0, request, true);
}

void ServerSource::askForObject(const ChunkDigest& digest, uint32_t offset) {
    std::vector<uint8_t> request = encodeObjectRequest(digest, offset);
    net.send(0, request, true);
}

void ServerSource::askForChunk(const std::string& name, uint32_t offset) {
    std::vector<uint8_t> request = encodeChunkRequest(name, offset);
    net.send(0, request, true);
}

void ServerSource::flush() { net.flush(); }

bool ServerSource::poll(SourceEvent& event, uint32_t waitMilliseconds) {
    while (net.service(netEvent, waitMilliseconds)) {
        waitMilliseconds = 0;
        switch (netEvent.kind) {
        case NetEventKind::Connected: event.kind = SourceEvent::Kind::Connected; return true;
        case NetEventKind::Disconnected: event.kind = SourceEvent::Kind::Lost; return true;
        case NetEventKind::Received: break;
        }
        const std::vector<uint8_t>& message = netEvent.data;
        if (message.empty()) continue;
        taken += message.size();
        switch (message[0]) {
        case UpdateListType:
            event.list = SignedFileList{};
            if (!decodeUpdateList(message, event.list)) continue;  // A bad list is ignored
            event.kind = SourceEvent::Kind::List;
            return true;
        case ListSignatureType:
            event.kind = SourceEvent::Kind::Signature;
            event.wellFormed = decodeListSignature(message, event.signature);
            return true;
        case FileChunkType:
            if (!decodeFileChunk(message, event.chunk)) continue;  // So is a bad chunk
            event.kind = SourceEvent::Kind::Chunk;
            return true;
        case ObjectDataType: {
            if (!decodeObjectData(message, piece)) continue;
            if (piece.digest == ProbeDigest) {
                objectsServed = true;
                continue;
            }
            // No chunk unpacks to more than MaxChunkBytes; a chunk list that does is unpacked
            // by the download, which knows its bound.
            std::vector<uint8_t> raw;
            const bool whole = piece.offset == 0 && piece.objectSize != 0 && piece.data.size() == piece.objectSize;
            if (whole && decodeChunkObject(piece.data, piece.digest, MaxChunkBytes, raw).empty()) {
                event.kind = SourceEvent::Kind::Unpacked;
                event.object.digest = piece.digest;
                event.object.offset = 0;
                event.object.objectSize = piece.objectSize;
                event.object.data = std::move(raw);
                return true;
            }
            event.kind = SourceEvent::Kind::Object;
            event.object = piece;
            return true;
        }
        default: continue;  // Any other message is ignored
        }
    }
    return false;
}

std::unique_ptr<UpdateSource> openServerSource(const std::string& host, uint16_t port) {
    auto source = std::make_unique<ServerSource>();
    if (!source->open(host, port)) return nullptr;
    return source;
}
