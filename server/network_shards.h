// vantor-server's network side: the shards (ENet hosts on the shared port) with their peers, the
// network threads that serve them and hand shards to each other, and each connection's life.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "net/secure_channel.h"
#include "net/server_host.h"
#include "server/account_dispatch.h"
#include "server/served_release.h"
#include "server/update_service.h"

struct GameServer;

inline constexpr int MaxNetworkThreads = 64;
// Shards (ENet hosts on the shared port) per network thread when there are several threads: the
// threads then even out their work a shard at a time.
inline constexpr size_t ShardsPerNetworkThread = 4;
inline constexpr std::chrono::milliseconds ShardBalanceInterval{100};
// The cores, at most 16. On the 15-core build machine, with 50 launchers on the same cores,
// 15 threads still moved 2 to 41 % more than 8 (server_bench, README).
int DefaultNetworkThreads();

// A peer that neither keys nor asks for updates by then is dropped; longer than the 10 s a
// launcher may stall while it installs, so a slow but honest one still gets through.
inline constexpr double HandshakeSeconds = 20.0;
// ENet slots beyond maxClients in each host, for connections still in ENet's own handshake.
inline constexpr size_t HalfOpenSlots = 128;
inline constexpr std::chrono::microseconds MinimumPassInterval{200};  // Between two turns of the loop under load
inline constexpr int IdleWaitMs = 100;      // A network thread's wait while none of its shards has a connection
inline constexpr int MaxReadsPerTurn = 16;  // Batches of datagrams one turn reads while they keep coming full
// Peer time-outs: a launcher may not service its connection for 10 s while it installs.
inline constexpr uint32_t PeerTimeoutLimit = 1024;
inline constexpr uint32_t PeerTimeoutMinimumMs = 30000;
inline constexpr uint32_t PeerTimeoutMaximumMs = 60000;

// Where a connection stands. Every peer starts Handshaking, the hello sent. The client's key
// makes it Secured (an account link, kept however long it is quiet); a list request from a peer
// not secured makes it Updating (a launcher's update connection, in plain, dropped when idle).
// A handshaking peer that does neither in HandshakeSeconds is dropped.
enum class PeerStage : uint8_t { Handshaking, Updating, Secured };

// What the server knows of one connected peer.
struct PeerSession {
    KeyPair ephemeral{};   // This connection's ephemeral key pair (wiped on disconnect)
    SessionNonce nonce{};  // Sent in the hello; requests must carry it
    double connectedAt = 0;
    double lastUpdateRequest = 0;  // When it last asked for the list or a chunk
    PeerStage stage = PeerStage::Handshaking;
    size_t pendingJobs = 0;  // Account requests on the workers
    std::string address;
    uint32_t host = 0;                             // The address's IPv4 part, as counted in AddressLimits
    std::shared_ptr<const ServedRelease> release;  // The release its list came from (its chunks too)
    std::deque<DeferredChunk> deferredChunks;      // Waiting for room in the peer's send queue, oldest first
    size_t answersNotAllSent = 0;                  // Answer bytes queued since its queue was last seen all sent
    bool downloading = false;                      // It asked for a chunk (counted in the metrics' downloads)
    bool chunkFloodLogged = false;                 // A dropped request was logged once for this peer
};

inline constexpr size_t NoHandOver = SIZE_MAX;

// One ENet host on the shared port, and every peer the system gave it. The network threads
// share the shards out and even out their work by handing shards to each other (see RunServer).
// Only the thread that owns a shard touches it, and only under `turn`, except `results` and
// `jobsInFlight` (under the jobs lock) and the atomics.
struct NetworkShard {
    size_t index = 0;
    NetServerHost host;
    std::map<int32_t, PeerSession> peers;
    std::set<int32_t> peersWithDeferredChunks;  // Peers whose deferredChunks is not empty
    NetEvent event;
    bool sendPending = false;                         // Something was queued since the last service call
    double lastSweep = -1e9;                          // When slow handshakes were last looked for
    std::deque<std::unique_ptr<AccountJob>> results;  // Answers from the workers
    size_t jobsInFlight = 0;                          // This shard's requests on the workers
    std::mutex turn;                                  // Held by the thread serving it, for each turn
    std::atomic<size_t> owner{0};                     // The network thread that serves it (changed under `turn`)
    std::atomic<size_t> handOverTo{NoHandOver};       // Offered by the balancer; that thread takes it
    std::atomic<size_t> downloads{0};                 // Peers with chunk requests waiting, after its last turn
};

// One thread of the network loop.
struct NetworkThread {
    size_t index = 0;
    std::atomic<double> cpuSeconds{0};  // Processor time of its last RunServer
    std::atomic<uint64_t> turns{0};     // Turns of its loop so far (the service watchdog's sign of life)
    std::thread thread;
};

// Every send goes through these, so the shard's turn knows whether a flush is still owed.
void SendTo(NetworkShard& shard, int32_t peerId, std::span<const uint8_t> bytes);
void SendPlainTo(NetworkShard& shard, int32_t peerId, std::span<const uint8_t> bytes);
// Bytes the peer may have queued: its window and two chunks (see ChunksBeyondWindow).
size_t QueueLimit(const NetworkShard& shard, int32_t peerId);
// Whether a list or document may still be queued for the peer. A launcher asks for each once;
// a peer that keeps asking without acknowledging what it got must not grow its queue forever.
bool HasRoomInQueue(const NetworkShard& shard, int32_t peerId);
// Moves the peer to its next stage, as the metrics count the connections.
void MoveToStage(GameServer& server, PeerSession& peer, PeerStage stage);
// "peer N", as log lines name a connection.
std::string PeerName(int32_t peerId);
// Logs why, forgets the peer and disconnects it at once.
void DropPeer(GameServer& server, NetworkShard& shard, int32_t peerId, const char* why);

// Binds the shards and makes the network threads (config.networkThreads, or the default).
// Returns an error sentence, or empty.
std::string ListenOnEveryShard(GameServer& server);
// Joins the network threads, wipes and forgets every peer and closes the hosts.
void CloseShards(GameServer& server);
// One turn of the loop for one shard, without waiting: handles every event that came in, sends
// the workers' answers, serves chunk requests that were waiting for room in their peer's send
// queue, drops peers whose handshake took too long or that went idle, and flushes.
void ServeShardOnce(GameServer& server, NetworkShard& shard);
// One turn for every shard on the calling thread (tests that drive the server), after waiting up
// to timeoutMs for traffic on any of them.
void ServeOnce(GameServer& server, int timeoutMs);
// Runs every network thread until `stop` becomes true; returns once all of them have ended.
// Each thread services the shards it owns; every ShardBalanceInterval the first one counts the
// downloads in each shard and hands shards from the threads with the most to those with the
// fewest, since the system spreads clients over the shards by a hash of their addresses, unevenly.
void RunServer(GameServer& server, const std::atomic<bool>& stop);
