// The server loop: the network threads share out the shards (each an ENet host on the shared port
// with the peers the system gives it) and hand shards to each other to even out the downloads;
// account requests go to worker threads (Argon2id is slow) and their answers come back through
// the queue of the shard that holds the peer. Documents, release and store are shared read-only.
#include "server/game_server.h"

#include "server/key_files.h"
#include "server/shard_balance.h"
#include "update/update_messages.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <limits>

namespace {

std::mutex logMutex;
std::atomic<bool> logEnabled{true};

int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void WipeRequest(AccountRequest& r) {
    sodium_memzero(r.credential.data(), r.credential.size());
    sodium_memzero(r.code.data(), r.code.size());
    r.credential.clear();
    r.code.clear();
}

// Every send goes through these, so the loop knows whether a flush is still owed.
void SendTo(NetworkShard& shard, int32_t peerId, std::span<const uint8_t> bytes) {
    shard.host.send(peerId, bytes, true);
    shard.sendPending = true;
}

void SendPlainTo(NetworkShard& shard, int32_t peerId, std::span<const uint8_t> bytes) {
    shard.host.sendPlain(peerId, bytes, true);
    shard.sendPending = true;
}

std::string PeerName(int32_t peerId) { return "peer " + std::to_string(peerId); }

void WorkerLoop(GameServer& server) {
    AccountStore store;
    std::string err = OpenAnotherStore(server.accountStore, store);
    if (!err.empty()) ServerLog("worker: " + err);
    for (;;) {
        std::unique_ptr<AccountJob> job;
        {
            std::unique_lock<std::mutex> lock(server.jobsMutex);
            server.jobsReady.wait(lock, [&] { return server.stopping || !server.jobs.empty(); });
            if (server.stopping) return;
            job = std::move(server.jobs.front());
            server.jobs.pop_front();
        }
        job->outcome =
            HandleAccountRequest(store, server.accountSettings, job->request, job->address, server.wallClock());
        WipeRequest(job->request);
        std::lock_guard<std::mutex> lock(server.jobsMutex);
        if (job->shard < server.shards.size()) server.shards[job->shard]->results.push_back(std::move(job));
    }
}

// Removes what no request can use any more: counter rows older than the longest window, codes
// and tokens past their end. Every server sharing a database does this; the deletes agree.
void HousekeepingLoop(GameServer& server) {
    AccountStore store;
    std::string err = OpenAnotherStore(server.accountStore, store);
    if (!err.empty()) ServerLog("housekeeping: " + err);
    auto interval = std::chrono::duration<double>(std::max(0.01, server.config.pruneIntervalSeconds));
    for (;;) {
        ClearStoreFailure(store);
        int64_t now = server.wallClock();
        PruneStore(store, now - LongestCounterWindowSeconds, now);
        if (StoreFailed(store)) ServerLog("housekeeping: " + StoreError(store) + " (tried again later)");
        std::unique_lock<std::mutex> lock(server.jobsMutex);
        if (server.housekeeperWake.wait_for(lock, interval, [&] { return server.stopping; })) return;
    }
}

void SendHello(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer) {
    ServerHello hello;
    hello.protocolVersion = ProtocolVersion;
    PublicKey staticPublic = publicHalf(s.staticKeys);
    std::copy(staticPublic.begin(), staticPublic.end(), hello.serverStaticKey.begin());
    PublicKey ephemeralPublic = publicHalf(peer.ephemeral);
    std::copy(ephemeralPublic.begin(), ephemeralPublic.end(), hello.serverEphemeralKey.begin());
    hello.sessionNonce = peer.nonce;
    hello.serverText = "vantor-server";
    std::vector<uint8_t> bytes = encodeServerHello(hello);
    SendTo(shard, peerId, bytes);
}

// Forgets the peer's session and gives its address's share back.
void ForgetPeer(GameServer& s, NetworkShard& shard, std::map<int32_t, PeerSession>::iterator it) {
    sodium_memzero(it->second.ephemeral.data(), it->second.ephemeral.size());
    s.addressLimits.removeConnection(it->second.host);
    shard.peersWithDeferredChunks.erase(it->first);
    shard.peers.erase(it);
    --s.peerCount;
}

void DropPeer(GameServer& s, NetworkShard& shard, int32_t peerId, const char* why) {
    auto it = shard.peers.find(peerId);
    if (it == shard.peers.end()) return;
    ServerLog(PeerName(peerId) + " " + it->second.address + " dropped: " + why);
    ForgetPeer(s, shard, it);
    shard.host.disconnectNow(peerId);
}

void OnConnected(GameServer& s, NetworkShard& shard, int32_t peerId) {
    const std::string address = shard.host.peerAddress(peerId);
    const uint32_t host = shard.host.peerHost(peerId);
    // Every kind of connection counts against its address, over every network thread, so one
    // address cannot hold the slots that other players need.
    if (s.config.addressChecks && !s.addressLimits.addConnection(host)) {
        ServerLog(PeerName(peerId) + " " + address + " refused: too many connections from its address");
        shard.host.disconnectNow(peerId);
        return;
    }
    // Pending handshakes are capped: the oldest unfinished one makes room for the newcomer.
    const size_t pendingCap = std::max<size_t>(8, s.config.maxClients / 2 / std::max<size_t>(1, s.shards.size()));
    size_t pending = 0;
    int32_t oldest = 0;
    double oldestAt = 0;
    for (auto& [id, p] : shard.peers) {
        if (p.keyed || p.updater) continue;
        ++pending;
        if (oldest == 0 || p.connectedAt < oldestAt) {
            oldest = id;
            oldestAt = p.connectedAt;
        }
    }
    if (pending >= pendingCap && oldest != 0) DropPeer(s, shard, oldest, "too many unfinished handshakes");
    if (s.peerCount.fetch_add(1) >= s.config.maxClients) {
        --s.peerCount;
        s.addressLimits.removeConnection(host);
        ServerLog(PeerName(peerId) + " " + address + " refused: the server is full");
        shard.host.disconnectNow(peerId);
        return;
    }

    PeerSession& peer = shard.peers[peerId];
    peer.ephemeral = makeKeyPair();
    randombytes_buf(peer.nonce.data(), peer.nonce.size());
    peer.connectedAt = s.clock->now();
    peer.address = address;
    peer.host = host;
    shard.host.setPeerTimeout(peerId, PeerTimeoutLimit, PeerTimeoutMinimumMs, PeerTimeoutMaximumMs);
    ServerLog(PeerName(peerId) + " " + peer.address + " connected");
    SendHello(s, shard, peerId, peer);
}

void OnDisconnected(GameServer& s, NetworkShard& shard, int32_t peerId) {
    auto it = shard.peers.find(peerId);
    if (it == shard.peers.end()) return;
    ServerLog(PeerName(peerId) + " " + it->second.address + " disconnected");
    ForgetPeer(s, shard, it);
}

void HandleClientKey(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                     const std::vector<uint8_t>& message) {
    if (peer.keyed) return;  // one handshake per connection
    std::array<uint8_t, 32> clientKey{};
    if (!decodeClientKey(message, clientKey)) return;
    KeyBlock block{};
    bool ok = deriveServerSessionKeys(s.staticKeys, peer.ephemeral, peer.nonce, clientKey, block);
    // The ephemeral secret has done its work; nobody needs it again.
    sodium_memzero(peer.ephemeral.data() + 32, 32);
    if (!ok) {
        sodium_memzero(block.data(), block.size());
        DropPeer(s, shard, peerId, "key exchange failed");
        return;
    }
    shard.host.installChannel(peerId, block);
    sodium_memzero(block.data(), block.size());
    peer.keyed = true;
    ServerLog("peer " + std::to_string(peerId) + " secured");
}

// Whether a list or document may still be queued for the peer. A launcher asks for each once;
// a peer that keeps asking without acknowledging what it got must not grow its queue forever.
bool HasRoomInQueue(const NetworkShard& shard, int32_t peerId) {
    return shard.host.queuedBytes(peerId) < MaxQueuedBytesPerPeer;
}

void HandleDocumentRequest(GameServer& s, NetworkShard& shard, int32_t peerId, const std::vector<uint8_t>& message) {
    uint8_t kind = 0;
    if (!decodeDocumentRequest(message, kind) || kind > 2) return;
    if (!HasRoomInQueue(shard, peerId)) return;
    const LegalDocument& d = DocumentOfKind(s.documents, kind);
    ServerDocument doc;
    doc.kind = d.kind;
    doc.version = d.version;
    doc.text = d.text;
    std::vector<uint8_t> bytes = encodeDocumentMessage(doc);
    SendTo(shard, peerId, bytes);
}

void HandleAccountRequestMessage(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                                 const std::vector<uint8_t>& message) {
    auto job = std::make_unique<AccountJob>();
    if (!decodeAccountRequest(message, s.staticKeys, job->request)) return;
    // A request sealed for another connection (a replay) carries that connection's nonce.
    if (sodium_memcmp(job->request.sessionNonce.data(), peer.nonce.data(), peer.nonce.size()) != 0) {
        WipeRequest(job->request);
        ServerLog("peer " + std::to_string(peerId) + " sent a request for another connection: ignored");
        return;
    }
    if (peer.pendingJobs >= PendingJobsPerPeer) {
        WipeRequest(job->request);
        ServerLog("peer " + std::to_string(peerId) + " has too many requests waiting: one ignored");
        return;
    }
    job->peerId = peerId;
    job->shard = shard.index;
    job->address = peer.address;
    std::lock_guard<std::mutex> lock(s.jobsMutex);
    if (s.jobs.size() >= PendingJobsTotal) {
        WipeRequest(job->request);
        ServerLog("the account workers are full: a request from peer " + std::to_string(peerId) + " ignored");
        return;
    }
    ++peer.pendingJobs;
    ++shard.jobsInFlight;
    s.jobs.push_back(std::move(job));
    s.jobsReady.notify_one();
}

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
    return true;
}

// Serves the peer's waiting requests, oldest first, while the next answer fits in its queue and
// everything queued before it has gone out.
void ServeWaitingChunks(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer) {
    size_t queued = shard.host.queuedBytes(peerId);
    while (!peer.deferredChunks.empty()) {
        const DeferredChunk next = peer.deferredChunks.front();
        size_t bytes = FileChunkBytes(s.release.list.entries[next.entry], next.offset);
        if (queued + bytes > MaxQueuedBytesPerPeer || !shard.host.allSent(peerId)) return;
        peer.deferredChunks.pop_front();
        if (SendChunk(s, shard, peerId, next.entry, next.offset)) queued += bytes;
    }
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
    // Answers leave in the order asked: a request waits while older ones wait or its answer
    // would overfill the peer's queue, and ServeShardOnce serves it once acknowledgements made room.
    if (peer.deferredChunks.size() >= MaxDeferredChunkRequestsPerPeer) {
        if (!peer.chunkFloodLogged)
            ServerLog(PeerName(peerId) + " has too many chunk requests waiting: further ones ignored");
        peer.chunkFloodLogged = true;
        return;
    }
    peer.deferredChunks.push_back({found->second, request.offset});
    ServeWaitingChunks(s, shard, peerId, peer);
    if (!peer.deferredChunks.empty()) shard.peersWithDeferredChunks.insert(peerId);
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

void SendFinishedJobs(NetworkShard& shard, std::mutex& jobsMutex) {
    std::deque<std::unique_ptr<AccountJob>> done;
    {
        std::lock_guard<std::mutex> lock(jobsMutex);
        done.swap(shard.results);
        shard.jobsInFlight -= std::min(shard.jobsInFlight, done.size());
    }
    for (auto& job : done) {
        ServerLog(PeerName(job->peerId) + " " + job->outcome.logLine);
        auto it = shard.peers.find(job->peerId);
        if (it != shard.peers.end()) {
            if (it->second.pendingJobs > 0) --it->second.pendingJobs;
            std::vector<uint8_t> bytes = encodeAccountReply(job->outcome.reply, job->request.replyPublicKey);
            SendTo(shard, job->peerId, bytes);
            sodium_memzero(bytes.data(), bytes.size());
        }
        sodium_memzero(job->outcome.reply.token.data(), job->outcome.reply.token.size());
    }
}

// Drops peers that hold a slot for nothing: no handshake in time, or an update connection that
// has asked for nothing for a long while. Keyed peers (account links) stay: a launcher on its
// home page keeps its link for hours without a word.
void DropIdlePeers(GameServer& s, NetworkShard& shard) {
    double now = s.clock->now();
    // A sweep walks every peer; a few times a second is plenty for a limit of seconds.
    if (now - shard.lastSweep < 0.25 && now >= shard.lastSweep) return;
    shard.lastSweep = now;
    std::vector<std::pair<int32_t, const char*>> idle;
    for (auto& [id, p] : shard.peers) {
        if (!p.keyed && !p.updater && now - p.connectedAt > HandshakeSeconds)
            idle.emplace_back(id, "no handshake in time");
        else if (!p.keyed && p.updater && p.deferredChunks.empty() &&
                 now - p.lastUpdateRequest > s.config.updateIdleSeconds)
            idle.emplace_back(id, "an update connection that asked for nothing");
    }
    for (auto& [id, why] : idle) DropPeer(s, shard, id, why);
}

}  // namespace

void SetServerLogEnabled(bool enabled) { logEnabled = enabled; }

void ServerLog(const std::string& line) {
    if (!logEnabled) return;
    // Names in log lines come from players: no control character may forge a line.
    std::string clean = line;
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    std::lock_guard<std::mutex> lock(logMutex);
    // std::gmtime shares one buffer; the log lock makes that safe.
    std::time_t t = std::time(nullptr);
    char stamp[32] = "";
    if (const std::tm* tm = std::gmtime(&t)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", tm);
    std::cout << stamp << " " << clean << std::endl;
}

GameServer::~GameServer() { StopServer(*this); }

int DefaultAccountWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 2u, 4u));
}

int DefaultNetworkThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 16u));
}

namespace {

// ENet slots for each shard: with one, every client and the half-open connections (ENet's ids
// allow 4095); with several, twice each one's share of the clients, since the system spreads
// them by a hash of their addresses, not evenly.
size_t SlotsPerShard(size_t maxClients, size_t shards) {
    const size_t share = shards > 1 ? 2 * ((maxClients + shards - 1) / shards) : maxClients;
    return std::min<size_t>(share + HalfOpenSlots, 4095);
}

// The shards, all on the same address and port: the first binds (and learns the port when 0 was
// asked for), the others join it. One network thread has one shard; several threads have
// ShardsPerNetworkThread each, shared out in turn. Where the system cannot share a port, one
// thread serves everything.
std::string ListenOnEveryShard(GameServer& s) {
    s.shards.clear();
    s.threads.clear();
    int threads = s.config.networkThreads > 0 ? s.config.networkThreads : DefaultNetworkThreads();
    threads = std::clamp(threads, 1, MaxNetworkThreads);
    size_t shards = threads > 1 ? static_cast<size_t>(threads) * ShardsPerNetworkThread : 1;
    AddressLimitSettings limits = s.config.addressLimits;
    s.addressLimits.configure(limits);
    ListenOptions options;
    options.maxPeers = SlotsPerShard(s.config.maxClients, shards);
    options.slotsPerAddress = s.config.addressChecks ? limits.connectionsPerAddress + HalfOpenSlots / 8 : 0;
    options.guardConnects = s.config.addressChecks;
    options.peerWindowBytes = PeerWindowBytes;
    options.sharePort = shards > 1;
    uint16_t port = s.config.port;
    for (size_t i = 0; i < shards; ++i) {
        auto shard = std::make_unique<NetworkShard>();
        shard->index = i;
        shard->owner = i % static_cast<size_t>(threads);
        options.claimPort = i == 0;
        std::string err = shard->host.listen(s.config.listenHost, port, options);
        // Only a system that cannot share a port falls back to one thread; a port in use stays an error.
        if (!err.empty() && i == 0 && options.sharePort && err.find("(is it in use?)") == std::string::npos) {
            ServerLog(err + ": serving with one network thread");
            threads = 1;
            shards = 1;
            shard->owner = 0;
            options.sharePort = false;
            options.maxPeers = SlotsPerShard(s.config.maxClients, 1);
            err = shard->host.listen(s.config.listenHost, port, options);
        }
        if (!err.empty()) {
            s.shards.clear();
            return err;
        }
        port = shard->host.port();
        shard->host.setPeerIdSequence(static_cast<int32_t>(i) + 1, static_cast<int32_t>(shards));
        shard->host.setDefaultPeerTimeout(PeerTimeoutLimit, PeerTimeoutMinimumMs, PeerTimeoutMaximumMs);
        shard->host.setConnectGate(
            [&s](uint32_t address) { return s.addressLimits.allowAttempt(address, MonotonicSeconds()); });
        s.shards.push_back(std::move(shard));
    }
    for (int i = 0; i < threads; ++i) {
        s.threads.push_back(std::make_unique<NetworkThread>());
        s.threads.back()->index = static_cast<size_t>(i);
    }
    return "";
}

}  // namespace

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

    err = LoadLegalDocuments(config.documentsFolder, s.documents);
    if (!err.empty()) return err;
    err = LoadRelease(config.releaseFolder, s.release);
    if (!err.empty()) return err;
    s.listMessage = encodeUpdateList(s.release.list);
    s.signatureMessage = encodeListSignature(s.release.signedText, s.release.signature);
    s.fileIndex.clear();
    for (size_t i = 0; i < s.release.list.entries.size(); ++i) s.fileIndex.emplace(s.release.list.entries[i].name, i);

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

    err = ListenOnEveryShard(s);
    if (!err.empty()) return err;
    s.stopping = false;
    for (int i = 0; i < workerCount; ++i) s.workers.emplace_back(WorkerLoop, std::ref(s));
    s.housekeeper = std::thread(HousekeepingLoop, std::ref(s));
    ServerLog("listening on " + config.listenHost + ":" + std::to_string(s.port()) + " with " +
              std::to_string(s.threads.size()) + " network thread" + (s.threads.size() == 1 ? "" : "s") +
              (s.shards.size() > 1 ? " over " + std::to_string(s.shards.size()) + " sockets" : "") + ", release \"" +
              s.release.list.version + "\" with " + std::to_string(s.release.list.entries.size()) +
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
    switch (message[0]) {
    case static_cast<uint8_t>(MessageType::ClientKey): HandleClientKey(s, shard, peerId, peer, message); break;
    case static_cast<uint8_t>(MessageType::AccountRequest):
        if (peer.keyed) HandleAccountRequestMessage(s, shard, peerId, peer, message);
        break;
    case static_cast<uint8_t>(MessageType::DocumentRequest):
        if (peer.keyed) HandleDocumentRequest(s, shard, peerId, message);
        break;
    case UpdateListRequestType:
        if (!decodeUpdateListRequest(message)) break;
        peer.updater = true;
        peer.lastUpdateRequest = s.clock->now();
        if (!HasRoomInQueue(shard, peerId)) break;
        SendPlainTo(shard, peerId, s.listMessage);
        SendPlainTo(shard, peerId, s.signatureMessage);
        ServerLog(PeerName(peerId) + " asked for the update list");
        break;
    case ChunkRequestType: HandleChunkRequest(s, shard, peerId, peer, message); break;
    default: break;  // anything else is not ours to answer
    }
}

void ServeShardOnce(GameServer& s, NetworkShard& shard) {
    // The wait is the thread's, not ENet's: its service call would go on taking acknowledgements
    // (and sending) until an event came, while chunks waiting for the room those acknowledgements
    // make would wait with it. Then one read of the socket per turn and every event it brought;
    // each further service call would walk every peer twice more for the few datagrams that
    // came in meanwhile. Only a read that took a full batch is followed by another, so a
    // backlog (many peers, a thread that was off the processor) is drained in the same turn.
    // What the events queue goes out with the flush at the end.
    shard.sendPending = false;
    for (int read = 0; read < MaxReadsPerTurn; ++read) {
        const uint64_t before = shard.host.datagramsRead();
        for (bool got = shard.host.service(shard.event, 0); got; got = shard.host.nextReceived(shard.event)) {
            switch (shard.event.kind) {
            case NetEventKind::Connected: OnConnected(s, shard, shard.event.peerId); break;
            case NetEventKind::Disconnected: OnDisconnected(s, shard, shard.event.peerId); break;
            case NetEventKind::Received: HandleMessage(s, shard, shard.event.peerId, shard.event.data); break;
            }
        }
        if (shard.host.datagramsRead() - before < NetServerHost::ReceiveBatch) break;
    }
    SendFinishedJobs(shard, s.jobsMutex);
    ServeDeferredChunks(s, shard);
    DropIdlePeers(s, shard);
    if (shard.sendPending) shard.host.flush();
    shard.sendPending = false;
    shard.downloads = shard.peersWithDeferredChunks.size();
}

void ServeOnce(GameServer& s, int timeoutMs) {
    std::vector<NetServerHost*> hosts;
    for (auto& shard : s.shards) hosts.push_back(&shard->host);
    if (timeoutMs > 0 && !hosts.empty()) NetServerHost::waitForTraffic(hosts, timeoutMs);
    for (auto& shard : s.shards) ServeShardOnce(s, *shard);
}

namespace {

// Hands shards from the network threads with the most downloads to those with the fewest. A
// download is what costs: every peer with chunk requests waiting gets its share of its thread's
// turns, so its speed falls with the downloads beside it.
void BalanceShards(GameServer& s) {
    std::vector<ShardLoad> loads(s.shards.size());
    for (size_t i = 0; i < loads.size(); ++i) {
        const NetworkShard& shard = *s.shards[i];
        const size_t to = shard.handOverTo.load();
        loads[i] = {shard.downloads.load(), to != NoHandOver ? to : shard.owner.load(), to != NoHandOver};
    }
    for (const ShardMove& m : PlanShardMoves(loads, s.threads.size())) s.shards[m.shard]->handOverTo = m.to;
}

// The shards this thread services this turn: those it owns, and those offered to it, which it
// takes. The thread that had an offered shard goes on serving it until then, so a shard is never
// left unserved while its new owner waits for traffic on its own sockets; each turn of a shard
// holds its lock, and the owner changes under it, so no two threads ever serve one at once.
void TakeOwnShards(GameServer& s, size_t self, std::vector<NetworkShard*>& mine, std::vector<NetServerHost*>& hosts) {
    mine.clear();
    hosts.clear();
    for (auto& shard : s.shards) {
        if (shard->owner.load() != self) {
            if (shard->handOverTo.load() != self) continue;
            std::lock_guard<std::mutex> lock(shard->turn);
            if (shard->handOverTo.load() != self) continue;  // Offered elsewhere meanwhile
            shard->owner = self;
            shard->handOverTo = NoHandOver;
        } else if (shard->handOverTo.load() == self) {
            shard->handOverTo = NoHandOver;
        }
        mine.push_back(shard.get());
        hosts.push_back(&shard->host);
    }
}

// One turn of a shard, unless another thread took it since this one's turn began.
void ServeOwnShard(GameServer& s, size_t self, NetworkShard& shard) {
    std::lock_guard<std::mutex> lock(shard.turn);
    if (shard.owner.load() == self) ServeShardOnce(s, shard);
}

void RunNetworkThread(GameServer& s, NetworkThread& self, const std::atomic<bool>& stop) {
    const double cpuAtStart = ThreadCpuSeconds();
    std::vector<NetworkShard*> mine;
    std::vector<NetServerHost*> hosts;
    auto nextBalance = std::chrono::steady_clock::now() + ShardBalanceInterval;
    while (!stop.load()) {
        TakeOwnShards(s, self.index, mine, hosts);
        bool jobsWaiting = false, slotsInUse = false;
        {
            std::lock_guard<std::mutex> lock(s.jobsMutex);
            for (NetworkShard* shard : mine) jobsWaiting = jobsWaiting || shard->jobsInFlight > 0;
        }
        for (NetworkShard* shard : mine) slotsInUse = slotsInUse || shard->host.hasSlotsInUse();
        // Answers from the workers are looked for every millisecond, ENet's timers want a turn
        // every few; with nobody connected only a datagram (which ends the wait) brings work.
        auto started = std::chrono::steady_clock::now();
        NetServerHost::waitForTraffic(hosts, jobsWaiting ? 1 : slotsInUse ? 10 : IdleWaitMs);
        for (NetworkShard* shard : mine) ServeOwnShard(s, self.index, *shard);
        auto now = std::chrono::steady_clock::now();
        if (self.index == 0 && s.threads.size() > 1 && now >= nextBalance) {
            BalanceShards(s);
            nextBalance = now + ShardBalanceInterval;
        }
        // Under load every datagram would wake a pass of its own; spacing the passes a little
        // lets each one take many acknowledgements at once and refill every peer's window in one go.
        auto spent = now - started;
        if (spent < MinimumPassInterval) std::this_thread::sleep_for(MinimumPassInterval - spent);
    }
    self.cpuSeconds = ThreadCpuSeconds() - cpuAtStart;
    TakeOwnShards(s, self.index, mine, hosts);
    size_t peers = 0;
    for (NetworkShard* shard : mine) {
        std::lock_guard<std::mutex> lock(shard->turn);
        if (shard->owner.load() == self.index) peers += shard->peers.size();
    }
    // One line per thread, so an operator (and a test) can see that every one of them ended.
    ServerLog("network thread " + std::to_string(self.index + 1) + " of " + std::to_string(s.threads.size()) +
              " stopped with " + std::to_string(peers) + " peer" + (peers == 1 ? "" : "s") + " connected");
}

}  // namespace

void RunServer(GameServer& s, const std::atomic<bool>& stop) {
    for (auto& t : s.threads) t->thread = std::thread(RunNetworkThread, std::ref(s), std::ref(*t), std::cref(stop));
    for (auto& t : s.threads)
        if (t->thread.joinable()) t->thread.join();
}

void StopServer(GameServer& s) {
    {
        std::lock_guard<std::mutex> lock(s.jobsMutex);
        s.stopping = true;
        for (auto& job : s.jobs) WipeRequest(job->request);
        s.jobs.clear();
    }
    s.jobsReady.notify_all();
    s.housekeeperWake.notify_all();
    for (std::thread& t : s.workers)
        if (t.joinable()) t.join();
    s.workers.clear();
    if (s.housekeeper.joinable()) s.housekeeper.join();
    CloseAccountStore(s.accountStore);
    for (auto& t : s.threads)
        if (t->thread.joinable()) t->thread.join();  // RunServer's caller already saw them end
    s.threads.clear();
    for (auto& shard : s.shards) {
        {
            std::lock_guard<std::mutex> lock(s.jobsMutex);
            shard->results.clear();
            shard->jobsInFlight = 0;
        }
        for (auto& [id, p] : shard->peers) sodium_memzero(p.ephemeral.data(), p.ephemeral.size());
        shard->peers.clear();
        shard->peersWithDeferredChunks.clear();
        shard->openFiles.clear();
        shard->host.close();
    }
    s.shards.clear();
    s.peerCount = 0;
    sodium_memzero(s.staticKeys.data(), s.staticKeys.size());
}
