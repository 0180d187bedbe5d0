// The network threads and their shards: each thread waits for traffic on the shards it owns and
// gives each a turn (connections come and go, messages go to HandleMessage, answers and waiting
// chunks go out); the first thread hands shards between threads to even out the downloads.
#include "server/network_shards.h"

#include "server/game_server.h"
#include "server/shard_balance.h"

#include <sodium.h>

#include <algorithm>

void SendTo(NetworkShard& shard, int32_t peerId, std::span<const uint8_t> bytes) {
    shard.host.send(peerId, bytes, true);
    shard.sendPending = true;
}

void SendPlainTo(NetworkShard& shard, int32_t peerId, std::span<const uint8_t> bytes) {
    shard.host.sendPlain(peerId, bytes, true);
    shard.sendPending = true;
}

size_t QueueLimit(const NetworkShard& shard, int32_t peerId) {
    return shard.host.windowBytes(peerId) + ChunksBeyondWindow;
}

bool HasRoomInQueue(const NetworkShard& shard, int32_t peerId) {
    return shard.host.queuedBytes(peerId) < QueueLimit(shard, peerId);
}

std::string PeerName(int32_t peerId) { return "peer " + std::to_string(peerId); }

void MoveToStage(GameServer& s, PeerSession& peer, PeerStage stage) {
    s.metrics.stageChanged(peer.stage, stage);
    peer.stage = stage;
}

int DefaultNetworkThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 16u));
}

namespace {

// Forgets the peer's session and gives its address's share back.
void ForgetPeer(GameServer& s, NetworkShard& shard, std::map<int32_t, PeerSession>::iterator it) {
    sodium_memzero(it->second.ephemeral.data(), it->second.ephemeral.size());
    s.metrics.connectionClosed(it->second.stage);
    if (it->second.downloading) s.metrics.downloadEnded();
    s.addressLimits.removeConnection(it->second.host);
    shard.peersWithDeferredChunks.erase(it->first);
    shard.peers.erase(it);
    --s.peerCount;
}

}  // namespace

void DropPeer(GameServer& s, NetworkShard& shard, int32_t peerId, const char* why) {
    auto it = shard.peers.find(peerId);
    if (it == shard.peers.end()) return;
    ServerLog(PeerName(peerId) + " " + it->second.address + " dropped: " + why);
    ForgetPeer(s, shard, it);
    shard.host.disconnectNow(peerId);
}

namespace {

void OnConnected(GameServer& s, NetworkShard& shard, int32_t peerId) {
    const std::string address = shard.host.peerAddress(peerId);
    const uint32_t host = shard.host.peerHost(peerId);
    // Every kind of connection counts against its address, over every network thread, so one
    // address cannot hold the slots that other players need.
    if (s.config.addressChecks && !s.addressLimits.addConnection(host)) {
        s.metrics.connectionRefused(ConnectionRefusal::AddressLimit);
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
        if (p.stage != PeerStage::Handshaking) continue;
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
        s.metrics.connectionRefused(ConnectionRefusal::ServerFull);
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
    s.metrics.connectionOpened();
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

// Drops peers that hold a slot for nothing: no handshake in time, or an update connection that
// has asked for nothing for a long while. Secured peers (account links) stay: a launcher on its
// home page keeps its link for hours without a word.
void DropIdlePeers(GameServer& s, NetworkShard& shard) {
    double now = s.clock->now();
    // A sweep walks every peer; a few times a second is plenty for a limit of seconds.
    if (now - shard.lastSweep < 0.25 && now >= shard.lastSweep) return;
    shard.lastSweep = now;
    std::vector<std::pair<int32_t, const char*>> idle;
    for (auto& [id, p] : shard.peers) {
        if (p.stage == PeerStage::Handshaking && now - p.connectedAt > HandshakeSeconds)
            idle.emplace_back(id, "no handshake in time");
        else if (p.stage == PeerStage::Updating && p.deferredChunks.empty() &&
                 now - p.lastUpdateRequest > s.config.updateIdleSeconds)
            idle.emplace_back(id, "an update connection that asked for nothing");
    }
    for (auto& [id, why] : idle) DropPeer(s, shard, id, why);
}

// ENet slots for each shard: with one, every client and the half-open connections (ENet's ids
// allow 4095); with several, twice each one's share of the clients, since the system spreads
// them by a hash of their addresses, not evenly.
size_t SlotsPerShard(size_t maxClients, size_t shards) {
    const size_t share = shards > 1 ? 2 * ((maxClients + shards - 1) / shards) : maxClients;
    return std::min<size_t>(share + HalfOpenSlots, 4095);
}

}  // namespace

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
    options.adaptiveWindow = true;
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
    s.metrics.setNetworkThreads(s.threads.size());
    return "";
}

void CloseShards(GameServer& s) {
    for (auto& t : s.threads)
        if (t->thread.joinable()) t->thread.join();  // RunServer's caller already saw them end
    s.threads.clear();
    for (auto& shard : s.shards) {
        {
            std::lock_guard<std::mutex> lock(s.jobsMutex);
            shard->results.clear();
            shard->jobsInFlight = 0;
        }
        for (auto& [id, p] : shard->peers) {
            sodium_memzero(p.ephemeral.data(), p.ephemeral.size());
            s.metrics.connectionClosed(p.stage);
            if (p.downloading) s.metrics.downloadEnded();
        }
        shard->peers.clear();
        shard->peersWithDeferredChunks.clear();
        shard->host.close();
    }
    s.shards.clear();
    s.peerCount = 0;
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
            s.metrics.shardMoved();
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
        // A shard listed above may have gone to another thread since: its host is read only in
        // its turn, and only while it is still this thread's.
        for (NetworkShard* shard : mine) {
            std::lock_guard<std::mutex> lock(shard->turn);
            slotsInUse = slotsInUse || (shard->owner.load() == self.index && shard->host.hasSlotsInUse());
        }
        // Answers from the workers are looked for every millisecond, ENet's timers want a turn
        // every few; with nobody connected only a datagram (which ends the wait) brings work.
        auto started = std::chrono::steady_clock::now();
        NetServerHost::waitForTraffic(hosts, jobsWaiting ? 1 : slotsInUse ? 10 : IdleWaitMs);
        const auto served = std::chrono::steady_clock::now();
        for (NetworkShard* shard : mine) ServeOwnShard(s, self.index, *shard);
        auto now = std::chrono::steady_clock::now();
        s.metrics.networkThreadBusy(self.index, std::chrono::duration<double>(now - served).count());
        if (self.index == 0 && s.threads.size() > 1 && now >= nextBalance) {
            BalanceShards(s);
            nextBalance = now + ShardBalanceInterval;
        }
        // Under load every datagram would wake a pass of its own; spacing the passes a little
        // lets each one take many acknowledgements at once and refill every peer's window in one go.
        auto spent = now - started;
        if (spent < MinimumPassInterval) std::this_thread::sleep_for(MinimumPassInterval - spent);
        ++self.turns;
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
