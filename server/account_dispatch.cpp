// The account link's dispatch: the hello and the client's key make a secured peer; its account
// requests go to the worker threads through GameServer::jobs and come back through the results
// of the shard that holds the peer. Every request's secrets are wiped once it was handled.
#include "server/account_dispatch.h"

#include "server/game_server.h"

#include <sodium.h>

#include <algorithm>

namespace {

// Moves account requests from a peer's connection to worker threads and the replies back. A
// decoded request is checked, queued as a job, answered by a worker with its own store, and left
// in the results of the shard it came from, where SendFinishedJobs picks it up. While the threads
// run, jobsMutex guards the queue, the results, the jobs in flight and the stopping flag. A
// further thread prunes the store at intervals, and stopping joins them all.
void WipeRequest(AccountRequest& r) {
    // Overwritten before clear(), which only sets the length to zero and would leave the bytes in
    // memory.
    sodium_memzero(r.credential.data(), r.credential.size());
    sodium_memzero(r.code.data(), r.code.size());
    r.credential.clear();
    r.code.clear();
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
            // Stopping wins over waiting jobs: whatever is still queued is not handled.
            if (server.stopping) return;
            job = std::move(server.jobs.front());
            server.jobs.pop_front();
        }
        // Runs without jobsMutex, so a slow request holds up neither the other workers nor the
        // network side.
        job->outcome =
            HandleAccountRequest(store, server.accountSettings, job->request, job->address, server.wallClock());
        server.metrics.accountRequestHandled(job->request.rawKind >= AccountRequestKindCount
                                                 ? job->request.rawKind
                                                 : static_cast<uint8_t>(job->request.kind),
                                             job->outcome);
        // Leaves replyPublicKey alone, since SendFinishedJobs still needs it to encode the reply.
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
    // The floor of 0.01 seconds keeps a zero or negative setting from turning the loop into a busy
    // spin.
    auto interval = std::chrono::duration<double>(std::max(0.01, server.config.pruneIntervalSeconds));
    for (;;) {
        // Clears the last round's failure so that the check below reports only this one.
        ClearStoreFailure(store);
        int64_t now = server.wallClock();
        PruneStore(store, now - LongestCounterWindowSeconds, now);
        if (StoreFailed(store)) ServerLog("housekeeping: " + StoreError(store) + " (tried again later)");
        std::unique_lock<std::mutex> lock(server.jobsMutex);
        // Sleeps for the interval but wakes at once on stopping; a plain sleep would make
        // StopAccountWorkers wait it out.
        if (server.housekeeperWake.wait_for(lock, interval, [&] { return server.stopping; })) return;
    }
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown, which gives 2 here; 3 cores give 3
// and 16 give 4.
int DefaultAccountWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 2u, 4u));
}

// The flag is reset without the lock, so no worker may be running yet. A second start needs
// StopAccountWorkers before it: assigning to a housekeeper that is still joinable ends the
// program.
void StartAccountWorkers(GameServer& s, int count) {
    s.stopping = false;
    for (int i = 0; i < count; ++i) s.workers.emplace_back(WorkerLoop, std::ref(s));
    s.housekeeper = std::thread(HousekeepingLoop, std::ref(s));
}

void StopAccountWorkers(GameServer& s) {
    {
        // Set under the mutex so that a thread between testing the flag and going to sleep cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(s.jobsMutex);
        s.stopping = true;
        for (auto& job : s.jobs) WipeRequest(job->request);
        s.jobs.clear();
    }
    s.jobsReady.notify_all();
    s.housekeeperWake.notify_all();
    // Joined with the mutex released, because a worker in the middle of a job needs it to deliver
    // the result before it can see the flag.
    for (std::thread& t : s.workers)
        if (t.joinable()) t.join();
    s.workers.clear();
    if (s.housekeeper.joinable()) s.housekeeper.join();
}

void SendHello(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer) {
    ServerHello hello;
    hello.protocolVersion = ProtocolVersion;
    PublicKey staticPublic = publicHalf(s.staticKeys);
    std::copy(staticPublic.begin(), staticPublic.end(), hello.serverStaticKey.begin());
    PublicKey ephemeralPublic = publicHalf(peer.ephemeral);
    std::copy(ephemeralPublic.begin(), ephemeralPublic.end(), hello.serverEphemeralKey.begin());
    // The client's account requests must carry this nonce back; HandleAccountRequestMessage
    // ignores those with another.
    hello.sessionNonce = peer.nonce;
    hello.serverText = "vantor-server";
    std::vector<uint8_t> bytes = encodeServerHello(hello);
    SendTo(shard, peerId, bytes);
}

void HandleClientKey(GameServer& s, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                     const std::vector<uint8_t>& message) {
    if (peer.stage == PeerStage::Secured) return;  // one handshake per connection
    std::array<uint8_t, 32> clientKey{};
    if (!decodeClientKey(message, clientKey)) return;
    KeyBlock block{};
    // The result is checked only after the wipe below, so the secret half goes whether or not the
    // derivation worked.
    bool ok = deriveServerSessionKeys(s.staticKeys, peer.ephemeral, peer.nonce, clientKey, block);
    // The ephemeral secret has done its work; nobody needs it again.
    sodium_memzero(peer.ephemeral.data() + 32, 32);
    if (!ok) {
        sodium_memzero(block.data(), block.size());
        s.metrics.keyExchangeFailed();
        DropPeer(s, shard, peerId, "key exchange failed");
        return;
    }
    shard.host.installChannel(peerId, block);
    sodium_memzero(block.data(), block.size());
    MoveToStage(s, peer, PeerStage::Secured);
    ServerLog("peer " + std::to_string(peerId) + " secured");
}

void HandleDocumentRequest(GameServer& s, NetworkShard& shard, int32_t peerId, const std::vector<uint8_t>& message) {
    uint8_t kind = 0;
    // Kinds 0 to 2 exist; a larger one is dropped here and never reaches DocumentOfKind.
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
        s.metrics.accountRequestDropped(RequestDrop::Replayed);
        ServerLog("peer " + std::to_string(peerId) + " sent a request for another connection: ignored");
        return;
    }
    // pendingJobs is read here and lowered in SendFinishedJobs without jobsMutex, so the two must
    // not run at the same time for one shard.
    if (peer.pendingJobs >= PendingJobsPerPeer) {
        WipeRequest(job->request);
        s.metrics.accountRequestDropped(RequestDrop::PeerQueueFull);
        ServerLog("peer " + std::to_string(peerId) + " has too many requests waiting: one ignored");
        return;
    }
    job->peerId = peerId;
    job->shard = shard.index;
    job->address = peer.address;
    std::lock_guard<std::mutex> lock(s.jobsMutex);
    // Tested under the same lock as the push, so shards queueing at once cannot exceed the total
    // together.
    if (s.jobs.size() >= PendingJobsTotal) {
        WipeRequest(job->request);
        s.metrics.accountRequestDropped(RequestDrop::WorkersFull);
        ServerLog("the account workers are full: a request from peer " + std::to_string(peerId) + " ignored");
        return;
    }
    // Both counts rise only once the job is certain to be queued; SendFinishedJobs takes them down
    // again.
    ++peer.pendingJobs;
    ++shard.jobsInFlight;
    s.jobs.push_back(std::move(job));
    s.jobsReady.notify_one();
}

void SendFinishedJobs(NetworkShard& shard, std::mutex& jobsMutex) {
    std::deque<std::unique_ptr<AccountJob>> done;
    {
        std::lock_guard<std::mutex> lock(jobsMutex);
        // Swapping empties the results in one step, so encoding and sending happen without
        // blocking the workers.
        done.swap(shard.results);
        // The min keeps the count from wrapping below zero: 2 in flight with 3 done leaves 0.
        shard.jobsInFlight -= std::min(shard.jobsInFlight, done.size());
    }
    for (auto& job : done) {
        ServerLog(PeerName(job->peerId) + " " + job->outcome.logLine);
        // The peer may have left while its job was running; the reply is then dropped, but its
        // token is still wiped below.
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
