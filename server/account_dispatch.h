// The account link's side of vantor-server: the secure-channel handshake of a connection, its
// account requests handed to worker threads (Argon2id is slow) and their answers, the documents,
// and the housekeeping thread that prunes the account store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/account_service.h"

struct GameServer;
struct NetworkShard;
struct PeerSession;

inline constexpr size_t PendingJobsPerPeer = 4;   // Account requests queued per peer; more are dropped
inline constexpr size_t PendingJobsTotal = 1024;  // Account requests queued in all

// An account request waiting for a worker, or its answer waiting for its network shard.
struct AccountJob {
    int32_t peerId = 0;
    size_t shard = 0;  // The network shard that holds the peer
    AccountRequest request;
    std::string address;
    AccountOutcome outcome;
};

// Account workers when none are asked for: 4, or the cores when there are fewer (at least 2).
// Each password log-in is one Argon2id hash (64 MiB, about a tenth of a second of one core);
// login_bench shows 4 workers giving most of what more can: past four the hashes mostly wait in
// the kernel for each other's 64 MiB mappings, and every further worker holds another 64 MiB.
int DefaultAccountWorkers();

// Starts `count` workers and the housekeeper, each on a store connection of its own.
void StartAccountWorkers(GameServer& server, int count);
// Stops them, wiping the requests still queued. Idempotent.
void StopAccountWorkers(GameServer& server);

// The hello that opens every connection: the server's keys and this connection's nonce.
void SendHello(GameServer& server, NetworkShard& shard, int32_t peerId, PeerSession& peer);
// The client's key: derives the session keys and secures the peer, or drops it. One per connection.
void HandleClientKey(GameServer& server, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                     const std::vector<uint8_t>& message);
// A sealed account request of a secured peer: queued for the workers unless it carries another
// connection's nonce or the peer's or the server's queue is full.
void HandleAccountRequestMessage(GameServer& server, NetworkShard& shard, int32_t peerId, PeerSession& peer,
                                 const std::vector<uint8_t>& message);
// A document request of a secured peer, answered when its queue has room.
void HandleDocumentRequest(GameServer& server, NetworkShard& shard, int32_t peerId,
                           const std::vector<uint8_t>& message);
// Sends the workers' answers that came back for the shard's peers and wipes them.
void SendFinishedJobs(NetworkShard& shard, std::mutex& jobsMutex);
