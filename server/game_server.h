// vantor-server as a whole: what it is started with, the state its parts share, its start and
// stop, and which message a peer may send at which stage.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/messages.h"
#include "platform/clock.h"
#include "server/account_dispatch.h"
#include "server/account_service.h"
#include "server/address_limits.h"
#include "server/documents.h"
#include "server/network_shards.h"
#include "server/release_files.h"
#include "server/release_watch.h"
#include "server/server_log.h"
#include "server/server_metrics.h"
#include "server/update_service.h"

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
    std::string updatePublicKeyFile;  // The key releases must be signed with; empty: the launchers' own (build setting)
    size_t maxClients = 2048;         // Connections at once, over every network thread
    std::vector<std::string> mailCommand;
    PasswordHashCost hashCost = PasswordHashCost::Interactive;
    int workers = 0;  // Threads that run account requests; 0: DefaultAccountWorkers()
    AccountLimits limits;
    double pruneIntervalSeconds = 600;  // How often expired codes, tokens and counter rows are removed
    int networkThreads = 0;             // Threads that serve the port; 0: DefaultNetworkThreads()
    AddressLimitSettings addressLimits;
    double updateIdleSeconds = 300;  // An update connection that asks for nothing this long is dropped
    bool addressChecks = true;       // The limits per address and the connect gate; off only in server_bench
    std::string metricsHost;         // Where /metrics is served; empty: not served
    uint16_t metricsPort = 0;        // 0 picks a free port (tests)
};

inline constexpr size_t MaxClientsLimit = 65535;

struct GameServer {
    ServerConfig config;
    KeyPair staticKeys{};
    LegalDocuments documents;
    ReleaseWatch releaseWatch;                            // The release served, and its watcher
    std::vector<std::unique_ptr<NetworkShard>> shards;    // At least one once started
    std::vector<std::unique_ptr<NetworkThread>> threads;  // At least one once started; never more than shards
    std::atomic<size_t> peerCount{0};                     // Peers of every shard, readable from any thread
    AddressLimits addressLimits;
    AccountServiceSettings accountSettings;
    AccountStore accountStore;  // Opened (and migrated) at start; the workers open theirs from it
    Clock* clock = nullptr;
    SystemClock systemClock;
    std::function<int64_t()> wallClock;  // Seconds since 1970 for the account store
    ServerMetrics metrics;               // Counted always, served when config.metricsHost is set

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

// Loads the key, documents and release, opens the database, starts the workers and the release
// watcher, and listens. Returns an error sentence, or empty when the server is up.
std::string StartServer(GameServer& server, const ServerConfig& config);
// Stops the workers, disconnects everyone and closes the host. Idempotent.
void StopServer(GameServer& server);

// Handles one received message from a peer as the network thread does (exposed for the fuzz
// target and tests): what the peer's stage allows of hello-stage keys, account and document
// requests and update requests.
void HandleMessage(GameServer& server, NetworkShard& shard, int32_t peerId, const std::vector<uint8_t>& message);
