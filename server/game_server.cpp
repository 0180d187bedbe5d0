// The server loop: one network thread owns the ENet host and every peer; account requests go
// to worker threads (Argon2id is slow) and their answers come back through a queue.
#include "server/game_server.h"

#include "server/key_files.h"
#include "update/update_messages.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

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
void SendTo(GameServer& s, int32_t peerId, std::span<const uint8_t> bytes) {
    s.host.send(peerId, bytes, true);
    s.sendPending = true;
}

void SendPlainTo(GameServer& s, int32_t peerId, std::span<const uint8_t> bytes) {
    s.host.sendPlain(peerId, bytes, true);
    s.sendPending = true;
}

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
        server.results.push_back(std::move(job));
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

void SendHello(GameServer& s, int32_t peerId, PeerSession& peer) {
    ServerHello hello;
    hello.protocolVersion = ProtocolVersion;
    PublicKey staticPublic = publicHalf(s.staticKeys);
    std::copy(staticPublic.begin(), staticPublic.end(), hello.serverStaticKey.begin());
    PublicKey ephemeralPublic = publicHalf(peer.ephemeral);
    std::copy(ephemeralPublic.begin(), ephemeralPublic.end(), hello.serverEphemeralKey.begin());
    hello.sessionNonce = peer.nonce;
    hello.serverText = "vantor-server";
    std::vector<uint8_t> bytes = encodeServerHello(hello);
    SendTo(s, peerId, bytes);
}

void DropPeer(GameServer& s, int32_t peerId, const char* why) {
    auto it = s.peers.find(peerId);
    if (it == s.peers.end()) return;
    ServerLog("peer " + std::to_string(peerId) + " " + it->second.address + " dropped: " + why);
    sodium_memzero(it->second.ephemeral.data(), it->second.ephemeral.size());
    s.peers.erase(it);
    s.peerCount = s.peers.size();
    s.peersWithDeferredChunks.erase(peerId);
    s.host.disconnectNow(peerId);
}

void OnConnected(GameServer& s, int32_t peerId) {
    // Pending handshakes are capped: the oldest unfinished one makes room for the newcomer.
    size_t pendingCap = std::max<size_t>(8, s.config.maxClients / 2);
    size_t pending = 0;
    int32_t oldest = 0;
    double oldestAt = 0;
    for (auto& [id, p] : s.peers) {
        if (p.keyed || p.updater) continue;
        ++pending;
        if (oldest == 0 || p.connectedAt < oldestAt) {
            oldest = id;
            oldestAt = p.connectedAt;
        }
    }
    if (pending >= pendingCap && oldest != 0) DropPeer(s, oldest, "too many unfinished handshakes");

    PeerSession& peer = s.peers[peerId];
    s.peerCount = s.peers.size();
    peer.ephemeral = makeKeyPair();
    randombytes_buf(peer.nonce.data(), peer.nonce.size());
    peer.connectedAt = s.clock->now();
    peer.address = s.host.peerAddress(peerId);
    s.host.setPeerTimeout(peerId, PeerTimeoutLimit, PeerTimeoutMinimumMs, PeerTimeoutMaximumMs);
    ServerLog("peer " + std::to_string(peerId) + " " + peer.address + " connected");
    SendHello(s, peerId, peer);
}

void OnDisconnected(GameServer& s, int32_t peerId) {
    auto it = s.peers.find(peerId);
    if (it == s.peers.end()) return;
    ServerLog("peer " + std::to_string(peerId) + " " + it->second.address + " disconnected");
    sodium_memzero(it->second.ephemeral.data(), it->second.ephemeral.size());
    s.peers.erase(it);
    s.peerCount = s.peers.size();
    s.peersWithDeferredChunks.erase(peerId);
}

void HandleClientKey(GameServer& s, int32_t peerId, PeerSession& peer, const std::vector<uint8_t>& message) {
    if (peer.keyed) return;  // one handshake per connection
    std::array<uint8_t, 32> clientKey{};
    if (!decodeClientKey(message, clientKey)) return;
    KeyBlock block{};
    bool ok = deriveServerSessionKeys(s.staticKeys, peer.ephemeral, peer.nonce, clientKey, block);
    // The ephemeral secret has done its work; nobody needs it again.
    sodium_memzero(peer.ephemeral.data() + 32, 32);
    if (!ok) {
        sodium_memzero(block.data(), block.size());
        DropPeer(s, peerId, "key exchange failed");
        return;
    }
    s.host.installChannel(peerId, block);
    sodium_memzero(block.data(), block.size());
    peer.keyed = true;
    ServerLog("peer " + std::to_string(peerId) + " secured");
}

// Whether a list or document may still be queued for the peer. A launcher asks for each once;
// a peer that keeps asking without acknowledging what it got must not grow its queue forever.
bool HasRoomInQueue(const GameServer& s, int32_t peerId) { return s.host.queuedBytes(peerId) < MaxQueuedBytesPerPeer; }

void HandleDocumentRequest(GameServer& s, int32_t peerId, const std::vector<uint8_t>& message) {
    uint8_t kind = 0;
    if (!decodeDocumentRequest(message, kind) || kind > 2) return;
    if (!HasRoomInQueue(s, peerId)) return;
    const LegalDocument& d = DocumentOfKind(s.documents, kind);
    ServerDocument doc;
    doc.kind = d.kind;
    doc.version = d.version;
    doc.text = d.text;
    std::vector<uint8_t> bytes = encodeDocumentMessage(doc);
    SendTo(s, peerId, bytes);
}

void HandleAccountRequestMessage(GameServer& s, int32_t peerId, PeerSession& peer,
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
    job->address = peer.address;
    std::lock_guard<std::mutex> lock(s.jobsMutex);
    if (s.jobs.size() >= PendingJobsTotal) {
        WipeRequest(job->request);
        ServerLog("the account workers are full: a request from peer " + std::to_string(peerId) + " ignored");
        return;
    }
    ++peer.pendingJobs;
    ++s.jobsInFlight;
    s.jobs.push_back(std::move(job));
    s.jobsReady.notify_one();
}

std::ifstream* OpenReleaseFile(GameServer& s, size_t index) {
    for (auto it = s.openFiles.begin(); it != s.openFiles.end(); ++it) {
        if (it->first == index) {
            if (it != s.openFiles.begin()) {
                auto entry = std::move(*it);
                s.openFiles.erase(it);
                s.openFiles.push_front(std::move(entry));
            }
            return s.openFiles.front().second.get();
        }
    }
    auto file =
        std::make_unique<std::ifstream>(s.release.filesFolder + s.release.list.entries[index].name, std::ios::binary);
    if (!*file) return nullptr;
    if (s.openFiles.size() >= OpenFileCacheSize) s.openFiles.pop_back();
    s.openFiles.emplace_front(index, std::move(file));
    return s.openFiles.front().second.get();
}

// The bytes of the FileChunk that answers a request: type, name str8, three u32, the data.
size_t FileChunkBytes(const FileEntry& entry, uint32_t offset) {
    return FileChunkHeaderBytes + std::min<size_t>(entry.name.size(), 255) +
           std::min<size_t>(ChunkSize, entry.size - offset);
}
static_assert(MaxQueuedBytesPerPeer >= FileChunkHeaderBytes + 255 + ChunkSize,
              "the largest chunk must fit in an empty queue");

// Reads the piece and queues its FileChunk; false (and nothing sent) when the file cannot be read.
bool SendChunk(GameServer& s, int32_t peerId, size_t index, uint32_t offset) {
    const FileEntry& entry = s.release.list.entries[index];
    size_t length = std::min<size_t>(ChunkSize, entry.size - offset);
    s.readBuffer.resize(length);
    if (length > 0) {
        std::ifstream* file = OpenReleaseFile(s, index);
        if (!file) {
            ServerLog("couldn't open the release file " + entry.name);
            return false;
        }
        file->clear();
        file->seekg(offset);
        file->read(reinterpret_cast<char*>(s.readBuffer.data()), static_cast<std::streamsize>(length));
        if (static_cast<size_t>(file->gcount()) != length) {
            ServerLog("couldn't read the release file " + entry.name);
            file->clear();
            return false;
        }
    }
    std::vector<uint8_t> bytes = encodeFileChunk(entry.name, offset, entry.size, s.readBuffer);
    SendPlainTo(s, peerId, bytes);
    return true;
}

// Serves the peer's waiting requests, oldest first, while the next answer fits in its queue.
void ServeWaitingChunks(GameServer& s, int32_t peerId, PeerSession& peer) {
    size_t queued = s.host.queuedBytes(peerId);
    while (!peer.deferredChunks.empty()) {
        const DeferredChunk next = peer.deferredChunks.front();
        size_t bytes = FileChunkBytes(s.release.list.entries[next.entry], next.offset);
        if (queued + bytes > MaxQueuedBytesPerPeer) return;
        peer.deferredChunks.pop_front();
        if (SendChunk(s, peerId, next.entry, next.offset)) queued += bytes;
    }
}

void HandleChunkRequest(GameServer& s, int32_t peerId, PeerSession& peer, const std::vector<uint8_t>& message) {
    ChunkRequest request;
    if (!decodeChunkRequest(message, request)) return;
    // Only names of the release's own list are served; the name is never made into a path.
    auto found = s.fileIndex.find(request.name);
    if (found == s.fileIndex.end()) return;
    const FileEntry& entry = s.release.list.entries[found->second];
    if (request.offset > entry.size || (request.offset == entry.size && entry.size != 0)) return;
    // Answers leave in the order asked: a request waits while older ones wait or its answer
    // would overfill the peer's queue, and ServeOnce serves it once acknowledgements made room.
    if (peer.deferredChunks.size() >= MaxDeferredChunkRequestsPerPeer) {
        if (!peer.chunkFloodLogged)
            ServerLog("peer " + std::to_string(peerId) + " has too many chunk requests waiting: further ones ignored");
        peer.chunkFloodLogged = true;
        return;
    }
    peer.deferredChunks.push_back({found->second, request.offset});
    ServeWaitingChunks(s, peerId, peer);
    if (!peer.deferredChunks.empty()) s.peersWithDeferredChunks.insert(peerId);
}

void ServeDeferredChunks(GameServer& s) {
    for (auto it = s.peersWithDeferredChunks.begin(); it != s.peersWithDeferredChunks.end();) {
        auto peer = s.peers.find(*it);
        if (peer != s.peers.end()) ServeWaitingChunks(s, *it, peer->second);
        if (peer == s.peers.end() || peer->second.deferredChunks.empty())
            it = s.peersWithDeferredChunks.erase(it);
        else
            ++it;
    }
}

void SendFinishedJobs(GameServer& s) {
    std::deque<std::unique_ptr<AccountJob>> done;
    {
        std::lock_guard<std::mutex> lock(s.jobsMutex);
        done.swap(s.results);
    }
    for (auto& job : done) {
        --s.jobsInFlight;
        ServerLog("peer " + std::to_string(job->peerId) + " " + job->outcome.logLine);
        auto it = s.peers.find(job->peerId);
        if (it != s.peers.end()) {
            if (it->second.pendingJobs > 0) --it->second.pendingJobs;
            std::vector<uint8_t> bytes = encodeAccountReply(job->outcome.reply, job->request.replyPublicKey);
            SendTo(s, job->peerId, bytes);
            sodium_memzero(bytes.data(), bytes.size());
        }
        sodium_memzero(job->outcome.reply.token.data(), job->outcome.reply.token.size());
    }
}

void DropSlowHandshakes(GameServer& s) {
    double now = s.clock->now();
    // A sweep walks every peer; a few times a second is plenty for a limit of seconds.
    if (now - s.lastSweep < 0.25 && now >= s.lastSweep) return;
    s.lastSweep = now;
    std::vector<int32_t> late;
    for (auto& [id, p] : s.peers)
        if (!p.keyed && !p.updater && now - p.connectedAt > HandshakeSeconds) late.push_back(id);
    for (int32_t id : late) DropPeer(s, id, "no handshake in time");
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
    err = OpenAccountStore(s.accountStore, config.dataFolder, config.databaseUri, std::max(1, config.workers) + 2);
    if (!err.empty()) return err;
    s.accountSettings.termsVersion = s.documents.terms.version;
    s.accountSettings.privacyVersion = s.documents.privacy.version;
    s.accountSettings.cost = config.hashCost;
    s.accountSettings.limits = config.limits;
    std::string data = config.dataFolder;
    if (!data.empty() && data.back() != '/') data += '/';
    s.accountSettings.mail.outboxFolder = data + "outbox/";
    s.accountSettings.mail.command = config.mailCommand;

    err = s.host.listen(config.listenHost, config.port, config.maxClients);
    if (!err.empty()) return err;
    s.host.setDefaultPeerTimeout(PeerTimeoutLimit, PeerTimeoutMinimumMs, PeerTimeoutMaximumMs);
    s.stopping = false;
    int workerCount = std::max(1, config.workers);
    for (int i = 0; i < workerCount; ++i) s.workers.emplace_back(WorkerLoop, std::ref(s));
    s.housekeeper = std::thread(HousekeepingLoop, std::ref(s));
    ServerLog("listening on " + config.listenHost + ":" + std::to_string(s.host.port()) + ", release \"" +
              s.release.list.version + "\" with " + std::to_string(s.release.list.entries.size()) +
              " files, documents " + std::to_string(s.documents.terms.version) + "/" +
              std::to_string(s.documents.privacy.version) + "/" + std::to_string(s.documents.conduct.version) +
              ", accounts in " +
              (config.databaseUri.empty() ? config.dataFolder + "/accounts.sqlite3"
                                          : DatabaseForDisplay(config.databaseUri)));
    return "";
}

void HandleMessage(GameServer& s, int32_t peerId, const std::vector<uint8_t>& message) {
    auto it = s.peers.find(peerId);
    if (it == s.peers.end() || message.empty()) return;
    PeerSession& peer = it->second;
    switch (message[0]) {
    case static_cast<uint8_t>(MessageType::ClientKey): HandleClientKey(s, peerId, peer, message); break;
    case static_cast<uint8_t>(MessageType::AccountRequest):
        if (peer.keyed) HandleAccountRequestMessage(s, peerId, peer, message);
        break;
    case static_cast<uint8_t>(MessageType::DocumentRequest):
        if (peer.keyed) HandleDocumentRequest(s, peerId, message);
        break;
    case UpdateListRequestType:
        if (!decodeUpdateListRequest(message)) break;
        peer.updater = true;
        if (!HasRoomInQueue(s, peerId)) break;
        SendPlainTo(s, peerId, s.listMessage);
        SendPlainTo(s, peerId, s.signatureMessage);
        ServerLog("peer " + std::to_string(peerId) + " asked for the update list");
        break;
    case ChunkRequestType: HandleChunkRequest(s, peerId, peer, message); break;
    default: break;  // anything else is not ours to answer
    }
}

void ServeOnce(GameServer& s, int timeoutMs) {
    // Each service call sends what is queued before it reads, so answers go out with the next
    // call; a flush (which walks every peer) is only owed for what was queued after the last one.
    bool first = true;
    for (;;) {
        s.sendPending = false;
        if (!s.host.service(s.event, first ? timeoutMs : 0)) break;
        first = false;
        switch (s.event.kind) {
        case NetEventKind::Connected: OnConnected(s, s.event.peerId); break;
        case NetEventKind::Disconnected: OnDisconnected(s, s.event.peerId); break;
        case NetEventKind::Received: HandleMessage(s, s.event.peerId, s.event.data); break;
        }
    }
    SendFinishedJobs(s);
    ServeDeferredChunks(s);
    DropSlowHandshakes(s);
    if (s.sendPending) s.host.flush();
    s.sendPending = false;
}

void RunServer(GameServer& s, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        size_t inFlight;
        {
            std::lock_guard<std::mutex> lock(s.jobsMutex);
            inFlight = s.jobsInFlight;
        }
        auto started = std::chrono::steady_clock::now();
        ServeOnce(s, inFlight > 0 ? 1 : 10);
        // Under load every datagram would wake a pass over all peer slots; spacing the passes a
        // little lets each one take many datagrams at once and serve every peer's window.
        auto spent = std::chrono::steady_clock::now() - started;
        if (spent < MinimumPassInterval) std::this_thread::sleep_for(MinimumPassInterval - spent);
    }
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
    {
        std::lock_guard<std::mutex> lock(s.jobsMutex);
        s.results.clear();
        s.jobsInFlight = 0;
    }
    for (auto& [id, p] : s.peers) sodium_memzero(p.ephemeral.data(), p.ephemeral.size());
    s.peers.clear();
    s.peerCount = 0;
    s.peersWithDeferredChunks.clear();
    s.openFiles.clear();
    s.host.close();
    sodium_memzero(s.staticKeys.data(), s.staticKeys.size());
}
