// vantor-server's update service: the release's list and signature for whoever asks, and the
// chunks of its files, queued per peer so a download never overfills its connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/send_window.h"
#include "platform/read_only_file.h"
#include "update/update_messages.h"

struct GameServer;
struct NetworkShard;
struct PeerSession;

// Bytes handed to ENet for one peer and not yet acknowledged, at most, as far as chunks go (a
// list or a document is only sent while the queue is below it): the peer's window, which grows
// with what its acknowledgements show (SendWindow), and two chunks more. The answers that do not
// fit wait in deferredChunks. ENet keeps a peer's unsent commands in one list and, on every send
// pass, walks the whole list of each peer whose window is full, so answers join it only while
// those queued since everything before them went out come to one chunk's bytes at most (one
// chunk, or many small answers: a chunk list or a small file's piece each): beyond the window
// the list holds at most one chunk's worth, and the window never runs dry between two turns.
// Hence two chunks more.
inline constexpr size_t LargestChunkAnswerBytes = ChunkSize + FileChunkHeaderBytes + 255;
inline constexpr size_t ChunksBeyondWindow = 2 * LargestChunkAnswerBytes;
inline constexpr size_t MaxQueuedBytesPerPeer = SendWindow::MaximumBytes + ChunksBeyondWindow;  // Any peer's at most
// Chunk requests a peer may have waiting for room in its queue. A launcher keeps as many in
// flight as its path needs (of small files, many); a peer that asks for more is not a launcher,
// and its newest requests are dropped (it only starves itself; its connection stays up and its
// waiting requests are still served).
inline constexpr size_t MaxDeferredChunkRequestsPerPeer = 2048;

// A valid ChunkRequest or ObjectRequest waiting for its peer's send queue to drain.
struct DeferredChunk {
    size_t entry = 0;     // Index in the peer's release's list
    uint32_t offset = 0;  // Where the piece starts
    bool object = false;  // An object's piece: digest names it, objectSize is its size
    ChunkDigest digest{};
    uint32_t objectSize = 0;
    std::shared_ptr<const ReadOnlyFile> objectFile;  // The object, opened when it was asked for
};

// An UpdateListRequest: the peer becomes an update connection (unless it is already secured) and
// gets the list and the signature of the release served now, when its queue has room; its chunk
// requests are served from that release from then on.
void HandleUpdateListRequest(GameServer& server, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                             const std::vector<uint8_t>& message);
// A ChunkRequest for a file of the peer's release's list: answered at once when the peer's queue has
// room, else kept in the peer's deferredChunks (a few, oldest first).
void HandleChunkRequest(GameServer& server, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                        const std::vector<uint8_t>& message);
// An ObjectRequest for one of the release's chunk objects, queued as chunks are; a request for
// an object the release does not hold is answered at once with an ObjectData of size 0.
void HandleObjectRequest(GameServer& server, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                         const std::vector<uint8_t>& message);
// Serves the waiting chunk requests of every peer of the shard that now has room.
void ServeDeferredChunks(GameServer& server, NetworkShard& shard);
