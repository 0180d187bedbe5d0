// Fuzz target: vantor-server's message handling (hello-stage keys, account and document requests,
// update list and chunk requests) for one peer, plain or keyed, fed a sequence of messages.
#include "net/message_codec.h"
#include "server/game_server.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/temp_folder.h"
#include "update/content_hash.h"

#include <cstdio>
#include <mutex>

namespace {

GameServer& FuzzServer() {
    static GameServer server;
    static bool ready = false;
    if (ready) return server;
    ready = true;
    server.clock = &server.systemClock;
    server.staticKeys = fuzzKeyPair(1);
    static TempFolder temp("fuzz-release");
    std::string folder = temp.folder();
    const std::string bytes(300000, 'x');
    WriteBytes(folder + "game.bin", bytes);
    WriteBytes(folder + "empty", "");
    auto release = std::make_shared<ServedRelease>();
    release->release.filesFolder = folder;
    release->release.list.version = "fuzz";
    release->release.list.entries = {{"game.bin", 300000, quickHash(bytes)}, {"empty", 0, QuickHashBasis}};
    for (size_t i = 0; i < release->entries().size(); ++i) {
        release->fileIndex.emplace(release->entries()[i].name, i);
        std::string error;
        release->files.emplace_back();
        release->files.back().open(folder + release->entries()[i].name, error);
    }
    release->listMessage = {61};
    release->signatureMessage = {64};
    server.releaseWatch.current = release;
    server.documents.terms = {0, 1, "terms"};
    server.documents.privacy = {1, 1, "privacy"};
    server.documents.conduct = {2, 1, "conduct"};
    server.shards.push_back(std::make_unique<NetworkShard>());
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GameServer& server = FuzzServer();
    SetServerLogEnabled(false);
    FuzzCursor in{data, size};
    const uint8_t mode = in.u8();
    const int32_t peerId = 7;
    NetworkShard& shard = *server.shards.front();
    PeerSession& peer = shard.peers[peerId];
    peer = PeerSession();
    peer.ephemeral = fuzzKeyPair(2);
    peer.nonce.fill(0x5a);
    peer.stage = (mode & 1) != 0 ? PeerStage::Secured : PeerStage::Handshaking;
    while (in.size > 0) {
        size_t length = in.u8();
        std::span<const uint8_t> part = in.take(length);
        std::vector<uint8_t> message(part.begin(), part.end());
        if ((mode & 2) && !message.empty() && message[0] == 11) {
            // Seal the rest as an inner payload that carries this connection's nonce, so the
            // decoder's inner reader and the nonce check are reached.
            std::vector<uint8_t> inner(peer.nonce.begin(), peer.nonce.end());
            inner.insert(inner.end(), message.begin() + 1, message.end());
            std::vector<uint8_t> sealed = sealToPublicKey(inner, publicHalf(server.staticKeys));
            MessageWriter writer(11);
            writer.writeU8(static_cast<uint8_t>(mode >> 2));
            writer.writeBlob32(sealed);
            message = std::move(writer.bytes);
        }
        HandleMessage(server, shard, peerId, message);
        if (shard.peers.count(peerId) == 0) break;  // dropped (a failed key exchange)
    }
    // Queued account requests would go to the workers; here they are only counted and dropped.
    std::lock_guard<std::mutex> lock(server.jobsMutex);
    if (server.jobs.size() > PendingJobsTotal) __builtin_trap();
    server.jobs.clear();
    shard.jobsInFlight = 0;
    shard.peers.erase(peerId);
    return 0;
}
