// vantor-server's start and stop, and the one dispatch of a peer's messages by its stage: the
// hello-stage key from anyone not yet secured, account and document requests only from a
// secured peer, update requests from anyone (the update connection stays in plain).
#include "server/game_server.h"

#include "server/key_files.h"
#include "server/owner_only.h"
#include "update/signed_list.h"
#include "update/update_messages.h"

#include <sodium.h>

#include <chrono>

namespace {

int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

GameServer::~GameServer() { StopServer(*this); }

std::string StartServer(GameServer& s, const ServerConfig& config) {
    s.config = config;
    if (!s.clock) s.clock = &s.systemClock;
    if (!s.wallClock) s.wallClock = UnixNow;
    if (!ensureSodium()) return CryptoStartFailedText;
    std::vector<uint8_t> secret;
    std::string err = ReadKeyFile(config.serverKeyFile, 32, secret);
    if (!err.empty()) return err;
    bool keyOk = keyPairFromSecret(std::span<const uint8_t, 32>(secret.data(), 32), s.staticKeys);
    sodium_memzero(secret.data(), secret.size());
    if (!keyOk) return "Couldn't use the server key " + config.serverKeyFile;
    // Whoever reads the key can pose as this server to every launcher that pins it.
    if (ReadableByOthers(config.serverKeyFile))
        ServerLog("warning: the server key " + config.serverKeyFile + " can be read by other users (mode " +
                  ModeText(config.serverKeyFile) + "); make it owner-only: chmod 600 " + config.serverKeyFile);

    err = LoadLegalDocuments(config.documentsFolder, s.documents);
    if (!err.empty()) return err;
    if (config.updatePublicKeyFile.empty()) {
        s.releaseWatch.publicKeyHex = std::string(UpdateSigningKey());
    } else {
        std::vector<uint8_t> key;
        err = ReadKeyFile(config.updatePublicKeyFile, 32, key);
        if (!err.empty()) return err;
        s.releaseWatch.publicKeyHex = HexOf(key.data(), key.size());
    }
    // Every file of a release stays open while it is served, and while a download still holds an
    // older one: allow as many open files as the system lets us.
    RaiseOpenFileLimit();
    err = LoadFirstRelease(s);
    if (!err.empty()) return err;
    std::shared_ptr<const ServedRelease> release = CurrentRelease(s);

    // Create or migrate the schema once, before the workers open their own connections.
    // One connection per worker, one for housekeeping, one for this handle.
    const int workerCount = config.workers > 0 ? config.workers : DefaultAccountWorkers();
    err = OpenAccountStore(s.accountStore, config.dataFolder, config.databaseUri, workerCount + 2);
    if (!err.empty()) return err;
    s.accountSettings.termsVersion = s.documents.terms.version;
    s.accountSettings.privacyVersion = s.documents.privacy.version;
    s.accountSettings.cost = config.hashCost;
    s.accountSettings.limits = config.limits;
    std::string data = config.dataFolder;
    if (!data.empty() && data.back() != '/') data += '/';
    s.accountSettings.mail.outboxFolder = data + "outbox/";
    s.accountSettings.mail.command = config.mailCommand;

    if (!config.metricsHost.empty()) {
        err = s.metrics.serve(config.metricsHost, config.metricsPort);
        if (!err.empty()) return err;
        ServerLog("metrics on http://" + config.metricsHost + ":" + std::to_string(s.metrics.port()) + "/metrics");
    }
    err = ListenOnEveryShard(s);
    if (!err.empty()) return err;
    StartAccountWorkers(s, workerCount);
    StartReleaseWatch(s);
    ServerLog("listening on " + config.listenHost + ":" + std::to_string(s.port()) + " with " +
              std::to_string(s.threads.size()) + " network thread" + (s.threads.size() == 1 ? "" : "s") +
              (s.shards.size() > 1 ? " over " + std::to_string(s.shards.size()) + " sockets" : "") + ", release \"" +
              release->release.list.version + "\" with " + std::to_string(release->entries().size()) +
              " files, documents " + std::to_string(s.documents.terms.version) + "/" +
              std::to_string(s.documents.privacy.version) + "/" + std::to_string(s.documents.conduct.version) +
              ", accounts in " +
              (config.databaseUri.empty() ? config.dataFolder + "/accounts.sqlite3"
                                          : DatabaseForDisplay(config.databaseUri)));
    return "";
}

void HandleMessage(GameServer& s, NetworkShard& shard, int32_t peerId, const std::vector<uint8_t>& message) {
    auto it = shard.peers.find(peerId);
    if (it == shard.peers.end() || message.empty()) return;
    PeerSession& peer = it->second;
    const bool secured = peer.stage == PeerStage::Secured;
    switch (message[0]) {
    case static_cast<uint8_t>(MessageType::ClientKey): HandleClientKey(s, shard, peerId, peer, message); break;
    case static_cast<uint8_t>(MessageType::AccountRequest):
        if (secured) HandleAccountRequestMessage(s, shard, peerId, peer, message);
        break;
    case static_cast<uint8_t>(MessageType::DocumentRequest):
        if (secured) HandleDocumentRequest(s, shard, peerId, message);
        break;
    case UpdateListRequestType: HandleUpdateListRequest(s, shard, peerId, peer, message); break;
    case ChunkRequestType: HandleChunkRequest(s, shard, peerId, peer, message); break;
    case ObjectRequestType: HandleObjectRequest(s, shard, peerId, peer, message); break;
    default: break;  // anything else is not ours to answer
    }
}

void StopServer(GameServer& s) {
    StopReleaseWatch(s);
    StopAccountWorkers(s);
    CloseAccountStore(s.accountStore);
    CloseShards(s);
    sodium_memzero(s.staticKeys.data(), s.staticKeys.size());
}
