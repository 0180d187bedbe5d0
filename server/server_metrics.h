// vantor-server's metrics, served over HTTP in the Prometheus text format when --metrics asks
// for it: connections and their stages, downloads, account requests and their results, mails,
// the network threads' work and the release served. Every label value is one of a fixed few
// (a kind, a result, a thread's number): never a name, an address or anything secret.
// Thread-safe: any thread counts, without locks; only serve() and setNetworkThreads() are for
// the start, before the network threads run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct AccountOutcome;
enum class PeerStage : uint8_t;

// Why a new connection was turned away.
enum class ConnectionRefusal : uint8_t { AddressLimit, ServerFull };
// Why an account request was dropped unanswered.
enum class RequestDrop : uint8_t { Replayed, PeerQueueFull, WorkersFull };

class ServerMetrics {
public:
    ServerMetrics();
    ~ServerMetrics();
    ServerMetrics(const ServerMetrics&) = delete;
    ServerMetrics& operator=(const ServerMetrics&) = delete;

    // Serves /metrics on host:port (0 picks a free port). Returns an error sentence, or empty.
    std::string serve(const std::string& host, uint16_t port);
    // The port /metrics is served on, 0 when it is not.
    uint16_t port() const;
    // The metrics as the HTTP endpoint gives them.
    std::string text() const;

    // One busy-time series per network thread.
    void setNetworkThreads(size_t count);

    void connectionOpened();  // A peer is up, in its first stage
    void connectionRefused(ConnectionRefusal why);
    void stageChanged(PeerStage from, PeerStage to);
    void connectionClosed(PeerStage stage);
    void keyExchangeFailed();

    void updateListSent();
    // A chunk of `bytes` file bytes went out; `lastOfFile` when it ends its file.
    void chunkSent(size_t bytes, bool lastOfFile);
    // A piece of a chunk object went out; `lastOfObject` when it ends its object.
    void objectPieceSent(size_t bytes, bool lastOfObject);
    // A peer asked for its first chunk, or a peer that had asked for chunks went away.
    void downloadStarted();
    void downloadEnded();

    // One account request a worker answered: `kind` the kind byte as received.
    void accountRequestHandled(uint8_t kind, const AccountOutcome& outcome);
    void accountRequestDropped(RequestDrop why);

    // Time a network thread spent serving its shards (not waiting for traffic).
    void networkThreadBusy(size_t thread, double seconds);
    void shardMoved();

    // The release now served: its signed sequence (0 when it has none) and its files.
    void releaseLoaded(uint64_t sequence, size_t files);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
