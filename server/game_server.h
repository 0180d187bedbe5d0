// vantor-server's network side: network threads with an ENet host each on one port, the
// secure-channel handshake, account requests handed to worker threads, documents, and the update service.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/messages.h"
#include "net/secure_channel.h"
#include "net/server_host.h"
#include "platform/clock.h"
#include "server/account_service.h"
#include "server/address_limits.h"
#include "server/documents.h"
#include "server/release_files.h"
#include "update/update_messages.h"

// Everything the server is started with (the command line fills it).
struct ServerConfig {
    std::string listenHost = "127.0.0.1";
    uint16_t port = 27777;  // 0 picks a free port (tests)
    // The defaults name a server's own folder, the one it is started in, never this project's
    // checkout; the demo and the tests pass every path.
    std::string dataFolder = "server-data";
    std::string databaseUri;  // postgresql://...; empty = the SQLite file under dataFolder
    std::string releaseFolder = "release";
    std::string documentsFolder = "documents";
    std::string serverKeyFile = "server.secret";
    size_t maxClients = 2048;  // Connections at once, over every network thread
    std::vector<std::string> mailCommand;
    PasswordHashCost hashCost = PasswordHashCost::Interactive;
    int workers = 0;  // Threads that run account requests; 0: DefaultAccountWorkers()
    AccountLimits limits;
    double pruneIntervalSeconds = 600;  // How often expired codes, tokens and counter rows are removed
    int networkThreads = 0;             // Threads that serve the port; 0: DefaultNetworkThreads()
    AddressLimitSettings addressLimits;
    double updateIdleSeconds = 300;  // An update connection that asks for nothing this long is dropped
    bool addressChecks = true;       // The limits per address and the connect gate; off only in server_bench
};

inline constexpr size_t MaxClientsLimit = 65535;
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
inline constexpr size_t PendingJobsPerPeer = 4;   // Account requests queued per peer; more are dropped
inline constexpr size_t PendingJobsTotal = 1024;  // Account requests queued in all
inline constexpr size_t OpenFileCacheSize = 16;   // Release files kept open for chunk reads, per network thread
// ENet slots beyond maxClients in each host, for connections still in ENet's own handshake.
inline constexpr size_t HalfOpenSlots = 128;
// Bytes handed to ENet for one peer and not yet acknowledged, at most, as far as chunks go (a
// list or a document is only sent while the queue is below it). A launcher keeps four requests
// of 256 KiB in flight; the answers that do not fit wait in deferredChunks instead. ENet keeps a
// peer's unsent commands in one list and, on every send pass, walks the whole list of each peer
// whose 64 KiB window is full, so the next chunk joins only once everything queued before it has
// gone out: the list holds at most one chunk, and the window never runs dry between two chunks
// (the last window of one is still in flight when the next is queued). Hence two chunks at most.
inline constexpr size_t MaxQueuedBytesPerPeer = 2 * (ChunkSize + FileChunkHeaderBytes + 255);
// Chunk requests a peer may have waiting for room in its queue. A launcher never has more than
// four; a peer that asks for more is not a launcher, and its newest requests are dropped (it
// only starves itself; its connection stays up and its waiting requests are still served).
inline constexpr size_t MaxDeferredChunkRequestsPerPeer = 64;
// What a peer may have in flight. ENet agrees 64 KiB at most at connect, and its throughput is that
// window over the round trip: on loopback a download then waited for acknowledgements half of
// the time, and a player 100 ms away could not get more than 640 KiB/s. ENet's throttle still
// shrinks the window when round trips grow. The launcher's socket buffer holds this much.
inline constexpr uint32_t PeerWindowBytes = 256 * 1024;
inline constexpr std::chrono::microseconds MinimumPassInterval{200};  // Between two turns of the loop under load
inline constexpr int IdleWaitMs = 100;      // A network thread's wait while none of its shards has a connection
inline constexpr int MaxReadsPerTurn = 16;  // Batches of datagrams one turn reads while they keep coming full
// Peer time-outs: a launcher may not service its connection for 10 s while it installs.
inline constexpr uint32_t PeerTimeoutLimit = 1024;
inline constexpr uint32_t PeerTimeoutMinimumMs = 30000;
inline constexpr uint32_t PeerTimeoutMaximumMs = 60000;

// A valid ChunkRequest waiting for its peer's send queue to drain.
struct DeferredChunk {
    size_t entry = 0;     // Index in the release's list
    uint32_t offset = 0;  // Where the piece starts
};

// What the server knows of one connected peer.
struct PeerSession {
    KeyPair ephemeral{};   // This connection's ephemeral key pair (wiped on disconnect)
    SessionNonce nonce{};  // Sent in the hello; requests must carry it
    double connectedAt = 0;
    double lastUpdateRequest = 0;  // When it last asked for the list or a chunk
    bool keyed = false;            // ClientKey accepted
    bool updater = false;          // Asked for the update list (an updater connection)
    size_t pendingJobs = 0;        // Account requests on the workers
    std::string address;
    uint32_t host = 0;                         // The address's IPv4 part, as counted in AddressLimits
    std::deque<DeferredChunk> deferredChunks;  // Waiting for room in the peer's send queue, oldest first
    bool chunkFloodLogged = false;             // A dropped request was logged once for this peer
};

// An account request waiting for a worker, or its answer waiting for its network shard.
struct AccountJob {
    int32_t peerId = 0;
    size_t shard = 0;  // The network shard that holds the peer
    AccountRequest request;
    std::string address;
    AccountOutcome outcome;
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
    // Chunk reads: a few open files, least recently used last.
    std::deque<std::pair<size_t, std::unique_ptr<std::ifstream>>> openFiles;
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
    std::thread thread;
};

struct GameServer {
    ServerConfig config;
    KeyPair staticKeys{};
    LegalDocuments documents;
    LoadedRelease release;
    std::vector<uint8_t> listMessage;                     // The UpdateList, encoded once
    std::vector<uint8_t> signatureMessage;                // The ListSignature, encoded once
    std::unordered_map<std::string, size_t> fileIndex;    // Release name -> entry index
    std::vector<std::unique_ptr<NetworkShard>> shards;    // At least one once started
    std::vector<std::unique_ptr<NetworkThread>> threads;  // At least one once started; never more than shards
    std::atomic<size_t> peerCount{0};                     // Peers of every shard, readable from any thread
    AddressLimits addressLimits;
    AccountServiceSettings accountSettings;
    AccountStore accountStore;  // Opened (and migrated) at start; the workers open theirs from it
    Clock* clock = nullptr;
    SystemClock systemClock;
    std::function<int64_t()> wallClock;  // Seconds since 1970 for the account store

    // Worker side.
    std::mutex jobsMutex;
    std::condition_variable jobsReady;
    std::deque<std::unique_ptr<AccountJob>> jobs;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::thread housekeeper;                  // Prunes the account store on a timer
    std::condition_variable housekeeperWake;  // Under jobsMutex; only stopping wakes it early

    GameServer() = default;
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;
    ~GameServer();

    uint16_t port() const { return shards.empty() ? 0 : shards.front()->host.port(); }  // The bound port
};

// Account workers when none are asked for: 4, or the cores when there are fewer (at least 2).
// Each password log-in is one Argon2id hash (64 MiB, about a tenth of a second of one core);
// login_bench shows 4 workers giving most of what more can: past four the hashes mostly wait in
// the kernel for each other's 64 MiB mappings, and every further worker holds another 64 MiB.
int DefaultAccountWorkers();

// Loads the key, documents and release, opens the database, starts the workers and listens.
// Returns an error sentence, or empty when the server is up.
std::string StartServer(GameServer& server, const ServerConfig& config);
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
// Stops the workers, disconnects everyone and closes the host. Idempotent.
void StopServer(GameServer& server);

// Handles one received message from a peer as the network thread does (exposed for the fuzz
// target and tests): hello-stage keys, account and document requests, update requests.
void HandleMessage(GameServer& server, NetworkShard& shard, int32_t peerId, const std::vector<uint8_t>& message);

// One log line to standard output, time-stamped; safe from any thread.
void ServerLog(const std::string& line);
// Turns the log off (the fuzz target) or on again.
void SetServerLogEnabled(bool enabled);
